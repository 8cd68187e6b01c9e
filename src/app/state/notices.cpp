/*
 * Keeps the window's notice list. push_notice appends and then drops from the front until at most
 * MAX_NOTICES remain; age_notices removes every notice whose notice_age has reached
 * NOTICE_LIFETIME.
 */
#include "app/state/notices.hpp"

#include <algorithm>

namespace loader::app {

void push_notice(std::vector<Notice>& notices, NoticeKind kind, std::string text,
                 Notice::Clock::time_point now) {
  notices.push_back({std::move(text), now, kind});
  while (notices.size() > MAX_NOTICES) notices.erase(notices.begin());
}

void push_notice_str(std::vector<Notice>& notices, NoticeKind kind, std::string_view text,
                     Notice::Clock::time_point now) {
  push_notice(notices, kind, std::string(text), now);
}

double notice_age(const Notice& notice, Notice::Clock::time_point now) {
  // A creation time equal to or later than now gives an age of 0, so such a notice is not removed
  // early.
  if (now <= notice.created) return 0;
  return std::chrono::duration<double>(now - notice.created).count();
}

void age_notices(std::vector<Notice>& notices, Notice::Clock::time_point now) {
  std::erase_if(notices, [now](const Notice& n) { return notice_age(n, now) >= NOTICE_LIFETIME; });
}

}  // namespace loader::app
