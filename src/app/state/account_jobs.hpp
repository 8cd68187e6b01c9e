// The account jobs' bodies: the Microsoft sign-in and the fetch of the account's face.
// Each runs on a thread of its own and reports by message.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/job_link.hpp"
#include "auth/microsoft.hpp"
#include "auth/transport.hpp"
#include "net/http.hpp"
#include "platform/credential_store.hpp"
#include "wardrobe/face.hpp"

namespace loader::app {

struct SkinFetch {
  std::filesystem::path data_home;
  std::string uuid;
  std::string skin_address;
  std::string texture_host;
  net::TrustAnchors trust;
};
// A face key of a library skin: this, then the skin's id.
inline constexpr std::string_view LOCAL_SKIN_KEY = "local:";
// The face of the library's skin `id`, cut from its picture.
std::expected<wardrobe::AvatarFace, std::string> library_skin_face(const std::filesystem::path& data_home,
                                                                   std::string_view id);
// Posts FaceReady with the face of the account's skin (wardrobe::fetch_face), or of the
// library's skin for a key of LOCAL_SKIN_KEY.
void run_skin_fetch(const JobLink& link, SkinFetch fetch);

struct SignInJob {
  std::string client_id;
  std::filesystem::path data_home;
  std::shared_ptr<std::stop_source> cancel;  // the dialog's: closing it stops the job
  auth::SignInEndpoints endpoints;
  auth::SignInAgentOptions agent_options;
  std::shared_ptr<platform::CredentialStore> credentials;
  // The waits between polls for a stop token (none: the system's, which the token ends).
  std::function<auth::DeviceWaitClock(std::stop_token)> wait{};
};
// The device-code sign-in of the back end: posts SignInCode once there is a code, then
// SignedIn with the outcome.
// Ends as cancelled, at once, when the dialog's stop source or the job's own token (the window
// closing) is requested: the requests in flight and the waits between polls alike.
void run_microsoft_sign_in(const JobLink& link, SignInJob job);
// The sign-in dialog's sentence for a failed step.
std::string sign_in_failure_text(const auth::SignInError& error);

}  // namespace loader::app
