// The Microsoft, Xbox Live, XSTS and Minecraft services on one loopback HTTPS server (their
// paths do not overlap), with the device-code token endpoint answering from a script: two
// "keep waiting" replies, then tokens.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace loader::testing {

inline constexpr const char* SIGN_IN_TOKEN_PATH = "/consumers/oauth2/v2.0/token";

struct FakeSignInServices {
  LoopbackServer server{Tls::On};

  FakeSignInServices() {
    json_route("POST", "/consumers/oauth2/v2.0/devicecode", 200,
               R"({"device_code":"dev-code","user_code":"ABCD-1234","interval":5,"expires_in":900})");
    server.handle("POST", SIGN_IN_TOKEN_PATH, [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return polls_.at(std::min(next_poll_++, polls_.size() - 1));
    });
    json_route("POST", "/user/authenticate", 200,
               R"({"Token":"user-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})");
    json_route("POST", "/xsts/authorize", 200, R"({"Token":"xsts-token"})");
    json_route("POST", "/authentication/login_with_xbox", 200,
               R"({"access_token":"mc-token","username":"x1"})");
    json_route("GET", "/entitlements/mcstore", 200, R"({"items":[{"name":"product_minecraft"}]})");
    json_route("GET", "/minecraft/profile", 200, R"({"name":"Steve","id":"0123abcd","skins":[]})");
  }
  // The token endpoint's next replies, in order; the last one repeats.
  void script_polls(std::vector<CannedReply> replies) {
    std::lock_guard lock(mutex_);
    polls_ = std::move(replies);
    next_poll_ = 0;
  }
  void json_route(const std::string& method, const std::string& path, int status, std::string body) {
    server.handle(method, path, [status, body](const RecordedRequest&) {
      return CannedReply{status, {}, body, "application/json"};
    });
  }
  std::vector<RecordedRequest> sent(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<CannedReply> polls_{
      {400, {}, R"({"error":"authorization_pending"})", "application/json"},
      {400, {}, R"({"error":"slow_down"})", "application/json"},
      {200, {}, R"({"access_token":"ms-access","refresh_token":"ms-refresh","expires_in":3600})"}};
  std::size_t next_poll_ = 0;
};

}  // namespace loader::testing
