#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {

// Whether the exchange answers: the desk's status line follows it.
enum class ExchangeLink { reachable, unreachable };
using LinkCallback = std::function<void(ExchangeLink)>;

// Something the user should hear about even when the window is not in front of them.
enum class EventSeverity { severe, warning, info };  // 严重, 警告, 信息

struct EngineEvent {
  EventSeverity severity = EventSeverity::info;
  std::string kind;     // a stable name per kind of event ("auth_failure", "hold", ...)
  std::string inst_id;  // empty for the account
  std::string text;     // short Chinese text starting with the instrument
  std::string line;     // the log line it came from
  std::chrono::system_clock::time_point time;
  std::size_t held_back = 0;  // events of this kind and instrument held back since the last sent
};
using EventCallback = std::function<void(const EngineEvent&)>;

// The kinds of event and their severities, in one table.
// 严重
inline constexpr const char* kEventAuthFailure = "auth_failure";          // 501xx refusal
inline constexpr const char* kEventHold = "hold";                         // an instrument put on hold
inline constexpr const char* kEventReconcileMismatch = "reconcile_mismatch";
inline constexpr const char* kEventOrderUnknown = "order_unknown";        // lookups gave no answer
inline constexpr const char* kEventMarginFloor = "margin_floor";          // mgnRatio under the floor
inline constexpr const char* kEventEngineStopped = "engine_stopped";      // the loop ended by an error
inline constexpr const char* kEventJournalUnwritable = "journal_unwritable";  // no order can be journaled
// 警告
inline constexpr const char* kEventRateLimited = "rate_limited";          // outlasted the retries
inline constexpr const char* kEventLinkLost = "link_lost";                // OKX unreachable, passes in a row
inline constexpr const char* kEventRepeatedRejection = "repeated_rejection";
inline constexpr const char* kEventLastRung = "last_rung";                // Buy 3 filled
inline constexpr const char* kEventHandoffPlaced = "handoff_placed";
// 信息
inline constexpr const char* kEventCycleClosed = "cycle_closed";          // a sell closed the cycle
inline constexpr const char* kEventHandoffFilled = "handoff_filled";      // a waiting hand-off filled

struct EventKindInfo {
  const char* kind;
  EventSeverity severity;
};

inline constexpr EventKindInfo kEventKinds[] = {
    {kEventAuthFailure, EventSeverity::severe},      {kEventHold, EventSeverity::severe},
    {kEventReconcileMismatch, EventSeverity::severe}, {kEventOrderUnknown, EventSeverity::severe},
    {kEventMarginFloor, EventSeverity::severe},      {kEventEngineStopped, EventSeverity::severe},
    {kEventJournalUnwritable, EventSeverity::severe},
    {kEventRateLimited, EventSeverity::warning},     {kEventLinkLost, EventSeverity::warning},
    {kEventRepeatedRejection, EventSeverity::warning}, {kEventLastRung, EventSeverity::warning},
    {kEventHandoffPlaced, EventSeverity::warning},   {kEventCycleClosed, EventSeverity::info},
    {kEventHandoffFilled, EventSeverity::info},
};

// The severity of `kind` by the table; a kind not in it is a warning.
constexpr EventSeverity event_severity(std::string_view kind) {
  for (const EventKindInfo& info : kEventKinds)
    if (kind == info.kind) return info.severity;
  return EventSeverity::warning;
}

// Rejections in a row of one order kind on one instrument before that is an event.
inline constexpr int kRejectionsForEvent = 3;

}  // namespace korvane
