// PortGrid: the 256-cell COM number grid of the add and remove pages. Cell i stands for
// COM number base + i; each row keeps its cells' states as the digits of an eight-digit
// decimal state word (the leftmost digit is column 0). Clicks toggle cells, and a Shift
// click toggles the run from the last clicked cell (the anchor) to the clicked one.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

namespace pta::provisioning {

enum CellState : uint32_t { CELL_FREE = 0, CELL_TAKEN = 1, CELL_CHECKED = 2 };

constexpr uint32_t kGridCells = 256;
// The start list offers COM1..COM769, so that the last cell reaches COM1024.
constexpr uint32_t kStartComCount = 769;
constexpr uint32_t kMaxGridColumns = 8;

// Columns for a list client width in pixels: 1 below 100, 2 below 300, 4 below 1000, else 8.
uint32_t GridColumnsForWidth(int width);
// Rows for a column count: 256 / columns, plus one for a rest.
uint32_t GridRows(uint32_t columns);

// The last clicked cell: where a Shift click's run starts.
struct ShiftAnchor {
    bool Set = false;
    uint32_t Row = 0;
    uint32_t Column = 0;
    CellState Prior = CELL_FREE;  // the state the anchor cell had before its click
    uint32_t Index = 0;
};

// What a click did.
struct ClickOutcome {
    enum Kind {
        Toggled,     // the cells in `changed` were toggled (taken cells are listed too: they stay)
        Refused,     // the check refused the clicked cell: nothing changed
        RangeError,  // a Shift click before its anchor: nothing changed
        Outside,     // no cell there
    } kind = Outside;
    std::vector<uint32_t> changed;  // cell indexes whose state may have changed, ascending
    uint32_t anchorCom = 0;         // for RangeError: the anchor's COM number
};

class PortGrid {
public:
    PortGrid() { Fill(1, 1, [](uint32_t) { return false; }); }

    // Rebuilds every cell for a base COM number and a column count: a cell is free when
    // `isFree(com)` says so, otherwise taken. Clears the checked flags and the anchor.
    void Fill(uint32_t base, uint32_t columns, const std::function<bool(uint32_t com)>& isFree);

    uint32_t Base() const { return base_; }
    uint32_t Columns() const { return columns_; }
    uint32_t Rows() const { return GridRows(columns_); }
    uint32_t ComOf(uint32_t index) const { return base_ + index; }

    CellState State(uint32_t index) const;
    bool Checked(uint32_t index) const { return index < kGridCells && checked_[index] != 0; }
    // The checked cells ascending.
    std::vector<uint32_t> CheckedCells() const;
    // A row's state word (the list item's data).
    uint32_t RowWord(uint32_t row) const { return row < words_.size() ? words_[row] : 0; }
    const ShiftAnchor& Anchor() const { return anchor_; }

    // Decides whether a cell may be toggled, given its prior state; a refusal leaves the
    // cell as it is. The add page allows every cell; the remove page checks ports in use.
    using CellCheck = std::function<bool(uint32_t index, CellState prior)>;

    // A click on (row, column); `shift` when the Shift key is down. The check runs first on
    // the clicked cell (a refusal ends the click) and, in a Shift run, on each further cell.
    ClickOutcome Click(uint32_t row, uint32_t column, bool shift, const CellCheck& check = nullptr);

private:
    void SetState(uint32_t index, CellState state);
    void Toggle(uint32_t index);

    uint32_t base_ = 1;
    uint32_t columns_ = 1;
    std::vector<uint32_t> words_;
    uint8_t checked_[kGridCells] = {};
    ShiftAnchor anchor_;
};

}  // namespace pta::provisioning
