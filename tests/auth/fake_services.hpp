// A scripted stand-in for the sign-in transport: replies by address, and a record of every
// request with the exact body that would have gone out.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "auth/endpoints.hpp"
#include "auth/transport.hpp"

namespace loader::auth::testing {

struct SentRequest {
  std::string kind;  // "form", "json" or "bearer"
  std::string url;
  std::string body;   // exact wire body for form and json
  std::string token;  // bearer only
};

class FakeTransport {
 public:
  // Replies are used in order; the last one of an address repeats.
  void reply(const std::string& url, SignInResult result) { replies_[url].push_back(std::move(result)); }
  void reply(const std::string& url, int status, const std::string& body) {
    reply(url, SignInReply{static_cast<std::uint16_t>(status), parse_reply_body(body)});
  }

  SignInTransport table() {
    return SignInTransport{
        [this](SignInAgent&, const std::string& url, const FormPairs& pairs) {
          return answer({"form", url, form_encode(pairs), {}});
        },
        [this](SignInAgent&, const std::string& url, const nlohmann::json& body) {
          return answer({"json", url, body.dump(), {}});
        },
        [this](SignInAgent&, const std::string& url, std::string_view token) {
          return answer({"bearer", url, {}, std::string(token)});
        },
    };
  }

  const std::vector<SentRequest>& sent() const { return sent_; }

 private:
  SignInResult answer(SentRequest request) {
    sent_.push_back(request);
    auto it = replies_.find(request.url);
    if (it == replies_.end() || it->second.empty())
      return std::unexpected(SignInError{SignInError::Kind::Failed, "no reply scripted for " + request.url});
    SignInResult r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }
  std::map<std::string, std::deque<SignInResult>> replies_;
  std::vector<SentRequest> sent_;
};

inline SignInEndpoints fake_endpoints() {
  return SignInEndpoints{"https://msa.test", "https://xbl.test", "https://xsts.test", "https://mc.test"};
}

// The five replies of a sign-in that goes through, ownership and profile included.
inline void script_good_chain(FakeTransport& fake, const SignInEndpoints& e = fake_endpoints()) {
  fake.reply(e.xbl_auth_host + "/user/authenticate", 200,
             R"({"Token":"user-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})");
  fake.reply(e.xsts_host + "/xsts/authorize", 200, R"({"Token":"xsts-token"})");
  fake.reply(e.mc_services_host + "/authentication/login_with_xbox", 200,
             R"({"access_token":"mc-token","username":"xuid-1"})");
  fake.reply(e.mc_services_host + "/entitlements/mcstore", 200, R"({"items":[{"name":"game_minecraft"}]})");
  fake.reply(e.mc_services_host + "/minecraft/profile", 200,
             R"({"name":"Steve","id":"0123abcd","skins":[{"state":"ACTIVE","url":"https://skin/1"}]})");
}

}  // namespace loader::auth::testing
