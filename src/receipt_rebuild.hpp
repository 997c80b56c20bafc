#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/journal.hpp"
#include "src/journal_fields.hpp"

// A receipt rebuilt from the journal as the till sold it, the one way the
// start-up recovery, the receipt copy and the tax agency's export all read
// a sale: the lines added since the last closed receipt with their
// corrections, and the last payment attempt held until the control unit's
// answer closes the receipt. An attempt the unit never took closes nothing:
// its lines stay open, as they stayed on the till, for the attempt that
// follows.
namespace tovarn::receipt_rebuild {

// What a CONTROL_UNIT_VERIFICATION line says of the payment it names.
struct UnitAnswer {
    std::int64_t receipt_number = 0;
    bool registered = false;  // the unit signed the receipt
    // A card charge the unit refused and the terminal would not void: the
    // sale stands, without the unit's codes.
    bool kept_without_unit = false;

    bool closes_receipt() const { return registered || kept_without_unit; }
};

// `Event` is a parsed journal line, whole or as its top-level fields.
template <typename Event>
UnitAnswer read_unit_answer(const Event& e) {
    const bool registered = journal_fields::boolean(e, "success") == true;
    const auto error = journal_fields::text(e, "error");
    return UnitAnswer{journal_fields::integer(e, "receipt_number").value_or(0), registered,
                      !registered && error && error->starts_with(journal::kUnvoidedCharge)};
}

// The lines of the receipt being rebuilt. A correction finds its line by
// event id, halving the lines while their ids only grow, as the till writes
// them, and in a hash table once an id comes out of order; a removal only
// marks its line, so that a receipt with many corrections costs no more than
// one with many lines.
template <typename Line>
class OpenLines {
  public:
    void add(std::uint64_t event_id, Line line) {
        if (ascending_ && !entries_.empty() && event_id <= entries_.back().event_id) {
            ascending_ = false;
            for (std::size_t index = 0; index < entries_.size(); ++index) {
                if (!entries_[index].removed) link(index);
            }
        }
        entries_.emplace_back(event_id, std::move(line));
        if (!ascending_) link(entries_.size() - 1);
    }

    // The first line still there with that event id, as the receipt itself
    // finds it; none when there is no such line.
    Line* find(std::uint64_t event_id) {
        Entry* entry = lookup(event_id).first;
        return entry ? &entry->line : nullptr;
    }

    // Removes the first line still there with that event id; false when
    // there is none.
    bool remove(std::uint64_t event_id) {
        const auto [entry, chain] = lookup(event_id);
        if (!entry) return false;
        entry->removed = true;
        ++removed_;
        if (chain) chain->first = entry->next_same_id;
        return true;
    }

    // Room for `count` lines at once, so that a receipt of many lines is not
    // moved each time it grows.
    void reserve(std::size_t count) { entries_.reserve(count); }

    bool empty() const { return entries_.size() == removed_; }

    // Calls `visit` with each line still there, in the order they were added.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const Entry& entry : entries_) {
            if (!entry.removed) visit(entry.line);
        }
    }

    // Hands each line still there to `take`, in order; none are left.
    template <typename Take>
    void take(Take&& take) {
        for (Entry& entry : entries_) {
            if (!entry.removed) take(std::move(entry.line));
        }
        clear();
    }

    void clear() {
        entries_.clear();
        if (!ascending_) by_event_id_.clear();
        ascending_ = true;
        removed_ = 0;
    }

  private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    struct Entry {
        Entry(std::uint64_t id, Line&& added) : event_id(id), line(std::move(added)) {}

        std::uint64_t event_id;
        Line line;
        bool removed = false;
        std::size_t next_same_id = kNone;  // the next line added with this event id
    };
    // The lines still there with one event id, linked through their entries
    // in the order they were added.
    struct Chain {
        std::size_t first = kNone;
        std::size_t last = kNone;
    };

    std::pair<Entry*, Chain*> lookup(std::uint64_t event_id) {
        if (ascending_) {
            const auto found =
                std::lower_bound(entries_.begin(), entries_.end(), event_id,
                                 [](const Entry& e, std::uint64_t id) { return e.event_id < id; });
            if (found == entries_.end() || found->event_id != event_id || found->removed)
                return {nullptr, nullptr};
            return {&*found, nullptr};
        }
        const auto found = by_event_id_.find(event_id);
        if (found == by_event_id_.end() || found->second.first == kNone) return {nullptr, nullptr};
        return {&entries_[found->second.first], &found->second};
    }

    // Into the hash table, after the lines added before it.
    void link(std::size_t index) {
        const auto [same_id, first] = by_event_id_.try_emplace(entries_[index].event_id, Chain{index, index});
        if (first) return;
        if (same_id->second.first == kNone)
            same_id->second.first = index;
        else
            entries_[same_id->second.last].next_same_id = index;
        same_id->second.last = index;
    }

    std::vector<Entry> entries_;
    bool ascending_ = true;                                 // each line's event id above the one before
    std::unordered_map<std::uint64_t, Chain> by_event_id_;  // only when not ascending
    std::size_t removed_ = 0;
};

// The receipt in progress: its open lines and the payment attempt waiting
// for the unit. `Payment` is what the reader keeps of a PAYMENT line; it
// carries the attempt's `receipt_number`.
template <typename Line, typename Payment>
class ReceiptRebuild {
  public:
    // `payments_wait_for_unit`: false only for a journal of a till that
    // registers nothing, where every payment closes its receipt at once.
    explicit ReceiptRebuild(bool payments_wait_for_unit = true) : wait_for_unit_(payments_wait_for_unit) {}

    OpenLines<Line>& lines() { return lines_; }

    // The attempt still waiting for the unit's answer.
    std::optional<Payment>& held() { return held_; }

    // A PAYMENT line: held in place of an earlier attempt the unit never
    // took, or, where payments do not wait, closing the receipt at once.
    // `closed(payment, answer, lines)` is called with each receipt closed
    // (the answer none when it closed without one) and may take its lines.
    template <typename Closed>
    void payment(Payment payment, Closed&& closed) {
        if (wait_for_unit_) {
            held_ = std::move(payment);
            return;
        }
        closed(payment, static_cast<const UnitAnswer*>(nullptr), lines_);
        lines_.clear();
    }

    // A CONTROL_UNIT_VERIFICATION line: closes the held attempt's receipt
    // when it answers that attempt and the sale stands; whether it did.
    template <typename Closed>
    bool answer(const UnitAnswer& answer, Closed&& closed) {
        if (!held_ || held_->receipt_number != answer.receipt_number || !answer.closes_receipt())
            return false;
        Payment payment = std::move(*held_);
        held_.reset();
        closed(payment, &answer, lines_);
        lines_.clear();
        return true;
    }

  private:
    OpenLines<Line> lines_;
    std::optional<Payment> held_;
    bool wait_for_unit_;
};

}  // namespace tovarn::receipt_rebuild
