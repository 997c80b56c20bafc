#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "src/journal.hpp"
#include "src/till_records.hpp"

// Journal first: the event that describes a change is written before the
// change is made, and a failed write holds the change back for the operator.
namespace tovarn::till {

// A result that carries only the journal's answer.
inline TillResult journal_only_result(const journal::Recorded& recorded) {
    TillResult result;
    result.journal_outcome = recorded;
    return result;
}

// Records `event`, then: written or queued, `apply(recorded)` makes the change
// and its result is returned; a write that failed stores `hold()` in
// `pending_action` for the operator's Yes or No; any other answer changes
// nothing. A journal that refuses (it still waits for a decision) gives its
// text as the error. `apply` returns an `Outcome` or a `CommandResult`.
template <typename Apply, typename Hold>
auto record_then_apply(journal::Journal& journal, std::optional<PendingAction>& pending_action,
                       const journal::JournalEvent& event, Apply&& apply, Hold&& hold)
    -> std::invoke_result_t<Apply, const journal::Recorded&> {
    using R = std::invoke_result_t<Apply, const journal::Recorded&>;
    const auto recorded = journal.record(event);
    if (!recorded) return base::fail(TillError{recorded.error().message});
    switch (recorded->outcome) {
        case journal::JournalOutcome::Written:
        case journal::JournalOutcome::Queued:
            return std::forward<Apply>(apply)(*recorded);
        case journal::JournalOutcome::RetryDecisionNeeded:
            pending_action = std::forward<Hold>(hold)();
            break;
        default:
            break;
    }
    if constexpr (std::is_same_v<R, Outcome>) {
        return std::optional<TillResult>(journal_only_result(*recorded));
    } else {
        return journal_only_result(*recorded);
    }
}

}  // namespace tovarn::till
