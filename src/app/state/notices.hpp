// Notices: the window's short messages, at most three, oldest first, each shown for 5.5 s.
// The list and its rules live here with the window's logic; their drawing with the window frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loader::app {

enum class NoticeKind : std::uint8_t { Success = 0, Warning = 1, Information = 2, Error = 3 };

struct Notice {
  using Clock = std::chrono::steady_clock;
  std::string text;  // shown exactly as pushed
  Clock::time_point created;
  NoticeKind kind = NoticeKind::Information;
};

inline constexpr std::size_t MAX_NOTICES = 3;
inline constexpr float NOTICE_LIFETIME = 5.5f;

// Appends a notice stamped `now`; past three, the oldest goes at once, so the newest survives.
void push_notice(std::vector<Notice>& notices, NoticeKind kind, std::string text,
                 Notice::Clock::time_point now = Notice::Clock::now());
void push_notice_str(std::vector<Notice>& notices, NoticeKind kind, std::string_view text,
                     Notice::Clock::time_point now = Notice::Clock::now());

// Seconds since creation (an instant in the future counts as 0).
double notice_age(const Notice& notice, Notice::Clock::time_point now);
// Removes every notice 5.5 s old or older, keeping the others' order.
void age_notices(std::vector<Notice>& notices, Notice::Clock::time_point now);

}  // namespace loader::app
