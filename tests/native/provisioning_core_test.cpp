// The port grid and the rules of adding and removing ports.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "port_grid.h"
#include "provisioning_rules.h"

using namespace pta::provisioning;

namespace {

// A grid of 8 columns from COM1 where the COM numbers in `taken` are taken.
PortGrid GridWith(std::set<uint32_t> taken, uint32_t base = 1, uint32_t columns = 8)
{
    PortGrid grid;
    // The predicate returns true for a free COM number. The lambda reads the taken set, which was
    // copied in by value.
    grid.Fill(base, columns, [&](uint32_t com) { return taken.count(com) == 0; });
    return grid;
}

// Turns a COM number into a row and column relative to the grid's base. For example, COM9 with
// base 1 and 8 columns gives index 8, which is row 1, column 0.
ClickOutcome ClickCom(PortGrid& grid, uint32_t com, bool shift, const PortGrid::CellCheck& check = nullptr)
{
    const uint32_t index = com - grid.Base();
    return grid.Click(index / grid.Columns(), index % grid.Columns(), shift, check);
}

// Checked cell indexes are turned back into COM numbers in the order CheckedCells yields them.
std::vector<uint32_t> CheckedComs(const PortGrid& grid)
{
    std::vector<uint32_t> coms;
    for (uint32_t index : grid.CheckedCells()) coms.push_back(grid.ComOf(index));
    return coms;
}

}  // namespace

TEST(PortGrid, ColumnsAndRowsFollowTheWidth)
{
    struct Case {
        int width;
        uint32_t columns, rows;
    };
    // Widths below 100 give 1 column, 100 to 299 give 2, 300 to 999 give 4, and 1000 or more give
    // 8. A negative width falls to 1. The rows are the 256 cells divided by the columns.
    for (const Case& c : {Case{99, 1, 256}, Case{100, 2, 128}, Case{299, 2, 128}, Case{300, 4, 64},
                          Case{999, 4, 64}, Case{1000, 8, 32}, Case{5000, 8, 32}, Case{-3, 1, 256}}) {
        EXPECT_EQ(c.columns, GridColumnsForWidth(c.width)) << c.width;
        EXPECT_EQ(c.rows, GridRows(c.columns)) << c.width;
    }
    // 256 / 3 is 85 with 1 left over, which makes 86 rows.
    EXPECT_EQ(86u, GridRows(3));  // a rest adds a row
}

TEST(PortGrid, CellsLiveInTheRowStateWords)
{
    PortGrid grid = GridWith({2, 10, 16});
    // Row 0 holds COM1..COM8: COM2 taken; row 1 COM9..COM16: COM10 and COM16 taken.
    EXPECT_EQ(1000000u, grid.RowWord(0));
    EXPECT_EQ(1000001u, grid.RowWord(1));
    ClickCom(grid, 1, false);
    EXPECT_EQ(21000000u, grid.RowWord(0));
    EXPECT_EQ(CELL_CHECKED, grid.State(0));
    EXPECT_TRUE(grid.Checked(0));

    // The last base reaches COM1024.
    PortGrid last = GridWith({}, 769, 4);
    // Base 769 with 4 columns holds 64 × 4 = 256 cells, and 769 + 255 = 1024.
    EXPECT_EQ(1024u, last.ComOf(255));
    EXPECT_EQ(64u, last.Rows());
}

TEST(PortGrid, ClicksToggleFreeCellsAndLeaveTakenOnes)
{
    PortGrid grid = GridWith({7});
    // Since COM7 is taken, the click leaves it unchanged.
    ClickCom(grid, 7, false);
    EXPECT_EQ(CELL_TAKEN, grid.State(6));
    ClickCom(grid, 5, false);
    EXPECT_EQ((std::vector<uint32_t>{5}), CheckedComs(grid));
    ClickCom(grid, 5, false);
    EXPECT_TRUE(CheckedComs(grid).empty());
    // A refill drops every check and the anchor.
    ClickCom(grid, 5, false);
    // The refill uses the same taken set as before.
    grid.Fill(1, 8, [](uint32_t com) { return com != 7; });
    EXPECT_TRUE(CheckedComs(grid).empty());
    EXPECT_FALSE(grid.Anchor().Set);
}

TEST(PortGrid, ShiftClickTogglesTheRunFromTheAnchor)
{
    PortGrid grid = GridWith({7});
    ClickCom(grid, 5, false);
    // The run from COM5 to COM9 skips the taken COM7, and the anchor moves to the clicked COM9.
    const ClickOutcome run = ClickCom(grid, 9, true);
    EXPECT_EQ(ClickOutcome::Toggled, run.kind);
    EXPECT_EQ((std::vector<uint32_t>{5, 6, 8, 9}), CheckedComs(grid));
    EXPECT_EQ(CELL_TAKEN, grid.State(6));
    EXPECT_EQ(8u, grid.Anchor().Index);  // COM9
    EXPECT_EQ(1u, grid.Anchor().Row);
    EXPECT_EQ(0u, grid.Anchor().Column);

    // Before the anchor, with the same prior state: an error naming the anchor, no change.
    ClickCom(grid, 20, false);
    // Both COM12 and COM20 were unchecked before. COM12 lies before the anchor COM20, so nothing
    // changes and the error reports COM20.
    const ClickOutcome before = ClickCom(grid, 12, true);
    EXPECT_EQ(ClickOutcome::RangeError, before.kind);
    EXPECT_EQ(20u, before.anchorCom);
    EXPECT_EQ((std::vector<uint32_t>{5, 6, 8, 9, 20}), CheckedComs(grid));

    // A Shift click on a cell whose state differs from the anchor's prior one is a plain click.
    const ClickOutcome plain = ClickCom(grid, 6, true);
    EXPECT_EQ((std::vector<uint32_t>{5}), plain.changed);  // the index of COM6
    EXPECT_EQ((std::vector<uint32_t>{5, 8, 9, 20}), CheckedComs(grid));
}

TEST(PortGrid, ARefusedCellStaysAndARefusedClickChangesNothing)
{
    PortGrid grid = GridWith({});
    std::vector<uint32_t> asked;
    // With base 1, each index is recorded as its COM number, and only COM3 is refused.
    const auto refuseCom3 = [&](uint32_t index, CellState) {
        asked.push_back(index + 1);
        return index + 1 != 3;
    };
    EXPECT_EQ(ClickOutcome::Refused, ClickCom(grid, 3, false, refuseCom3).kind);
    EXPECT_FALSE(grid.Anchor().Set);
    EXPECT_TRUE(CheckedComs(grid).empty());

    asked.clear();
    ClickCom(grid, 1, false, refuseCom3);
    // The anchor COM1 is not asked again. The clicked COM5 comes first, then COM2 to COM4; the
    // refused COM3 stays unchecked.
    ClickCom(grid, 5, true, refuseCom3);
    EXPECT_EQ((std::vector<uint32_t>{1, 5, 2, 3, 4}), asked);  // the clicked cell first
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5}), CheckedComs(grid));

    // The clicked cell of a run refused: nothing of the run changes.
    ClickCom(grid, 10, false, refuseCom3);
    PortGrid::CellCheck refuseCom12 = [](uint32_t index, CellState) { return index + 1 != 12; };
    // The clicked COM12 is refused, so COM11 in between stays unchecked too.
    EXPECT_EQ(ClickOutcome::Refused, ClickCom(grid, 12, true, refuseCom12).kind);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5, 10}), CheckedComs(grid));
}

TEST(ProvisioningRules, ANewPortsRecordInOrder)
{
    NewPortSettings settings;
    settings.IpAddress = 0xC0A80001;
    settings.Protocol = 1;
    settings.AliveRxIndex = 0;
    settings.Comment1 = "line 3";
    // The arguments are COM5 and TCP port 4002. Protocol 1 becomes the Encryption value.
    const auto values = PortRecordValues(5, 4002, settings);
    std::vector<std::string> names;
    for (const auto& v : values) names.push_back(v.Name);
    EXPECT_EQ((std::vector<std::string>{"Encryption", "AliveRxTimer", "AliveTxTimer", "IPaddress", "Port", "ComPort",
                                        "Comment_1", "Comment_2"}),
              names);
    EXPECT_EQ(1u, values[0].Number);
    // AliveRxIndex 0 gives a receive timer of 25000 and a send timer of 10000, while index 1 gives
    // 7000 and 2500.
    EXPECT_EQ(25000u, values[1].Number);
    EXPECT_EQ(10000u, values[2].Number);
    EXPECT_EQ(0xC0A80001u, values[3].Number);
    EXPECT_EQ(4002u, values[4].Number);
    EXPECT_EQ(5u, values[5].Number);
    EXPECT_EQ("line 3", values[6].Text);
    settings.AliveRxIndex = 1;
    EXPECT_EQ(7000u, PortRecordValues(5, 4002, settings)[1].Number);
    EXPECT_EQ(2500u, PortRecordValues(5, 4002, settings)[2].Number);
}

TEST(ProvisioningRules, SlotsOfABatchNeverCollide)
{
    SlotReservations reserved;
    const auto workers = [](uint32_t slot) { return slot < 2 || slot == 3; };
    // A slot is free only when it has no worker and is not reserved. Slots 0, 1 and 3 have
    // workers, so the first reservation gets 2 and the second gets 4.
    EXPECT_EQ(2, reserved.Reserve(workers));
    EXPECT_EQ(4, reserved.Reserve(workers));  // 2 is reserved though it has no worker yet
    reserved.Clear();
    EXPECT_EQ(2, reserved.Reserve(workers));

    SlotReservations full;
    const auto none = [](uint32_t) { return false; };
    // With no workers at all, slots 0 to 255 are handed out, and the 257th request gets -1.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(i, full.Reserve(none));
    EXPECT_EQ(-1, full.Reserve(none));
}

TEST(ProvisioningRules, BatchesTakeConsecutiveTcpPortsAndStopAtAFailure)
{
    std::map<uint32_t, uint32_t> written;
    const auto add = [&](uint32_t com, uint32_t tcp) {
        if (com == 9) return false;
        written[com] = tcp;
        return true;
    };
    // Each COM gets the start TCP port plus its position in the batch.
    BatchResult result = AddPorts({5, 6}, 4001, add);
    EXPECT_EQ(2u, result.done);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{5, 4001}, {6, 4002}}), written);

    written.clear();
    // COM7 gets 5000, then COM9 fails. COM11 is never tried, and done counts only COM7.
    result = AddPorts({7, 9, 11}, 5000, add);
    EXPECT_EQ(1u, result.done);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{7, 5000}}), written);
}

TEST(ProvisioningRules, AnAddRunSkipsTakenNumbers)
{
    const auto taken = [](uint32_t com) { return com == 2 || com == 1024; };
    // The arguments are the base, the start index and a count. Starting at COM1, the taken COM2 is
    // skipped, which gives 1, 3, 4.
    EXPECT_EQ((std::vector<uint32_t>{1, 3, 4}), AddRunComNumbers(1, 0, 3, taken));
    // Counting starts at 769 + 252 = 1021. The taken COM1024 is the last cell, so only three
    // numbers come back even though ten were asked for.
    EXPECT_EQ((std::vector<uint32_t>{1021, 1022, 1023}), AddRunComNumbers(769, 252, 10, taken));
    EXPECT_TRUE(AddRunComNumbers(1, 0, 0, taken).empty());
    // Index 256 is past the grid's 256 cells, so the result is empty.
    EXPECT_TRUE(AddRunComNumbers(1, 256, 5, taken).empty());
}

TEST(ProvisioningRules, ARemovalRunSkipsPortsInUse)
{
    const std::set<uint32_t> configured = {3, 4, 6};
    std::vector<uint32_t> removed;
    const auto isConfigured = [&](uint32_t com) { return configured.count(com) != 0; };
    const auto remove = [&](uint32_t com) {
        removed.push_back(com);
        return true;
    };
    // COM3 in use shortens the run to one: COM4 goes, COM6 stays.
    BatchResult result = RemoveRun(1, 2, 2, isConfigured, [](uint32_t com) { return com == 3; }, remove);
    EXPECT_EQ(1u, result.done);
    EXPECT_EQ((std::vector<uint32_t>{4}), removed);

    removed.clear();
    result = RemoveRun(1, 0, 0, isConfigured, [](uint32_t) { return false; }, remove);
    EXPECT_EQ(0u, result.done);
    EXPECT_TRUE(removed.empty());

    removed.clear();
    // Starting at COM1, the unconfigured COM1 and COM2 are skipped and COM3 is removed. The
    // removal of COM4 fails, which ends the run before COM6.
    result = RemoveRun(1, 0, 5, isConfigured, [](uint32_t) { return false; },
                       [&](uint32_t com) { return com != 4 && remove(com); });
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(1u, result.done);
    EXPECT_EQ((std::vector<uint32_t>{3}), removed);
}

TEST(ProvisioningRules, FriendlyNamesMatchInEitherFormAndAnyCase)
{
    struct Case {
        const char* name;
        uint32_t com;
        bool match;
    };
    for (const Case& c : {Case{"PORTARA SERIAL PORT (COM5)", 5, true}, Case{"portara serial port (com5)", 5, true},
                          Case{"PORTARA SERIAL PORT(COM5)", 5, true}, Case{"PORTARA SERIAL PORT (COM5)", 50, false},
                          Case{"PORTARA SERIAL PORT (COM50)", 5, false}, Case{"Communications Port (COM5)", 5, false},
                          Case{"", 5, false}}) {
        // A name matches with or without the space before "(COM" and in any case, but the COM
        // number must match exactly. Other device names and the empty string never match.
        EXPECT_EQ(c.match, FriendlyNameNamesCom(c.name, c.com)) << c.name << " " << c.com;
    }
}
