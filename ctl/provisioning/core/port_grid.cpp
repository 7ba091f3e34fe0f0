/*
 * Keeps a grid of COM port cells from a base number, each free, taken or checked, packing each row
 * into one word beside a flag array of checked cells. Fill sizes the rows and asks isFree for
 * every cell; Click toggles single cells or shift-selected runs around an anchor, and CheckedCells
 * lists the picks. Fill must run before the other calls, which index its rows.
 */
#include "port_grid.h"

#include "conversions.h"

namespace pta::provisioning {

uint32_t GridColumnsForWidth(int width)
{
    if (width < 100) return 1;
    if (width < 300) return 2;
    if (width < 1000) return 4;
    return kMaxGridColumns;
}

uint32_t GridRows(uint32_t columns)
{
    if (columns == 0) return 0;
    // Rounds up so a partial last row still gets a word: 10 cells in 4 columns give 2 + 1 = 3
    // rows.
    return kGridCells / columns + (kGridCells % columns ? 1 : 0);
}

void PortGrid::Fill(uint32_t base, uint32_t columns, const std::function<bool(uint32_t com)>& isFree)
{
    base_ = base;
    // Clamped before GridRows and every index / columns_, so a zero column count never divides by
    // zero.
    columns_ = columns == 0 ? 1 : (columns > kMaxGridColumns ? kMaxGridColumns : columns);
    words_.assign(GridRows(columns_), 0);
    for (uint8_t& flag : checked_) flag = 0;
    anchor_ = ShiftAnchor{};
    for (uint32_t i = 0; i < kGridCells; ++i) SetState(i, isFree(base_ + i) ? CELL_FREE : CELL_TAKEN);
}

CellState PortGrid::State(uint32_t index) const
{
    // An index past the grid reads as taken, so Toggle leaves it unchanged.
    if (index >= kGridCells) return CELL_TAKEN;
    return static_cast<CellState>(GetDecimalDigit(words_[index / columns_], index % columns_));
}

void PortGrid::SetState(uint32_t index, CellState state)
{
    uint32_t& word = words_[index / columns_];
    word = SetDecimalDigit(word, index % columns_, state);
    // Keeps checked_ in step with the packed digits so CheckedCells need not decode words.
    checked_[index] = state == CELL_CHECKED ? 1 : 0;
}

std::vector<uint32_t> PortGrid::CheckedCells() const
{
    std::vector<uint32_t> cells;
    for (uint32_t i = 0; i < kGridCells; ++i)
        if (checked_[i]) cells.push_back(i);
    return cells;
}

void PortGrid::Toggle(uint32_t index)
{
    const CellState state = State(index);
    if (state == CELL_FREE) SetState(index, CELL_CHECKED);
    else if (state == CELL_CHECKED) SetState(index, CELL_FREE);
}

ClickOutcome PortGrid::Click(uint32_t row, uint32_t column, bool shift, const CellCheck& check)
{
    ClickOutcome outcome;
    if (column >= columns_) return outcome;
    const uint32_t k = columns_ * row + column;
    if (k >= kGridCells) return outcome;
    const CellState prior = State(k);
    const auto allowed = [&](uint32_t index) { return !check || check(index, State(index)); };

    // A run needs an earlier click on a cell with the same prior state; with the anchor at 5, a
    // shift-click on 9 toggles 6 through 9 and moves the anchor to 9.
    if (shift && anchor_.Set && anchor_.Prior == prior) {
        // Runs only go forward; a click at or before the anchor reports the anchor's COM number
        // instead.
        if (anchor_.Index >= k) {
            outcome.kind = ClickOutcome::RangeError;
            outcome.anchorCom = base_ + anchor_.Index;
            return outcome;
        }
        if (!allowed(k)) {
            outcome.kind = ClickOutcome::Refused;
            return outcome;
        }
        for (uint32_t i = anchor_.Index + 1; i <= k; ++i) {
            // The clicked cell passed its check above; every other cell of the run is
            // checked in turn and stays as it is when refused.
            if (i != k && !allowed(i)) continue;
            Toggle(i);
            outcome.changed.push_back(i);
            anchor_.Row = i / columns_;
            anchor_.Column = i % columns_;
            anchor_.Index = i;
        }
        outcome.kind = ClickOutcome::Toggled;
        return outcome;
    }

    if (!allowed(k)) {
        outcome.kind = ClickOutcome::Refused;
        return outcome;
    }
    Toggle(k);
    outcome.changed.push_back(k);
    // Records the state before the toggle, which a later shift-click must match.
    anchor_ = ShiftAnchor{true, row, column, prior, k};
    outcome.kind = ClickOutcome::Toggled;
    return outcome;
}

}  // namespace pta::provisioning
