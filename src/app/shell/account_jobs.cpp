/*
 * Runs two jobs whose results reach the window only as messages posted through the job link. The
 * skin job returns a cached face when one exists. Otherwise it checks that the skin address points
 * at the configured texture host, downloads the texture over https, renders it and keeps it as the
 * only cached face, then posts a FaceReady keyed by the skin address. The sign-in job requests a
 * device code and posts it, waits for the grant, completes the sign-in and posts SignedIn unless
 * the window is closing.
 */
#include "app/shell/account_jobs.hpp"

#include <fmt/format.h>

#include <cctype>
#include <thread>

#include "auth/services_chain.hpp"
#include "core/atomic_file.hpp"
#include "wardrobe/face.hpp"

namespace loader::app::shell {

namespace {
// Largest skin body accepted, 256 KiB; a bigger reply fails as BodyTooLarge and gets its own
// message.
constexpr std::uint64_t SKIN_DOWNLOAD_LIMIT = 262'144;

// Returns true for empty text; callers reject empty input themselves.
bool is_hex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

std::optional<std::string> texture_id_of(std::string_view address, std::string_view texture_host) {
  std::string_view rest;
  if (address.starts_with("https://"))
    rest = address.substr(8);
  else if (address.starts_with("http://"))
    rest = address.substr(7);
  else
    return std::nullopt;
  auto slash = rest.find('/');
  // An empty texture_host is refused so that an address with an empty host cannot match it.
  if (slash == std::string_view::npos || texture_host.empty() || rest.substr(0, slash) != texture_host)
    return std::nullopt;
  rest.remove_prefix(slash + 1);
  if (!rest.starts_with("texture/")) return std::nullopt;
  rest.remove_prefix(8);
  if (rest.empty() || rest.size() > 128 || !is_hex(rest)) return std::nullopt;
  return std::string(rest);
}

void run_skin_fetch(const JobLink& link, SkinFetch fetch) {
  // Every branch ends in one expected value, so exactly one FaceReady is posted whatever fails.
  auto face = [&]() -> std::expected<wardrobe::AvatarFace, std::string> {
    if (auto cached = wardrobe::load_cached_face(fetch.data_home, fetch.uuid, fetch.skin_address))
      return *cached;
    auto id = texture_id_of(fetch.skin_address, fetch.texture_host);
    if (!id) return std::unexpected("The skin is not on Mojang's texture host.");
    net::HttpAgentConfig config;
    config.max_redirects = 10;
    config.https_only = true;
    config.overall_limit = std::chrono::seconds(20);
    config.trust = fetch.trust;
    auto agent = net::build_http_agent(config);
    // An http address is fetched over https all the same.
    auto reply =
        net::send_request(agent, {.url = fmt::format("https://{}/texture/{}", fetch.texture_host, *id),
                                  .max_body_bytes = SKIN_DOWNLOAD_LIMIT,
                                  .stop = link.stop});
    if (!reply) {
      if (reply.error().kind == net::HttpFailure::BodyTooLarge)
        return std::unexpected("The skin picture is too large.");
      return std::unexpected("The skin could not be downloaded.");
    }
    if (reply->status != 200) return std::unexpected("The skin could not be downloaded.");
    auto rendered = wardrobe::render_face(reply->body);
    if (!rendered) return rendered;
    // The cache keeps only this face; failures to keep it cost a download next time.
    auto path = wardrobe::face_cache_path(fetch.data_home, fetch.uuid, fetch.skin_address);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Every face-*.rgba file in the folder is removed before the new face is written; errors from
    // listing, removing or writing are ignored and the rendered face is still returned.
    std::vector<std::filesystem::path> old_faces;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      auto name = it->path().filename().string();
      if (name.starts_with("face-") && name.ends_with(".rgba")) old_faces.push_back(it->path());
    }
    for (const auto& old : old_faces) std::filesystem::remove(old, ec);
    (void)core::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(rendered->data()), rendered->size()));
    return rendered;
  }();
  message::FaceReady ready;
  // The address is moved out of fetch here, so fetch.skin_address must not be read after this
  // line.
  ready.key = std::move(fetch.skin_address);
  if (face)
    ready.face = std::vector<std::uint8_t>(face->begin(), face->end());
  else
    ready.face = std::unexpected(std::move(face.error()));
  post_and_repaint(link, std::move(ready));
}

// Only an Expired error without its own text gets this wording; every other error keeps the shared
// text.
std::string sign_in_failure_text(const auth::SignInError& error) {
  // The dialog offers Try again, so a code that ran out while waiting says so.
  if (error.kind == auth::SignInError::Kind::Expired && error.text.empty())
    return "The sign-in code expired. Press Try again to get a new one.";
  return auth::sign_in_error_text(error);
}

void run_microsoft_sign_in(const JobLink& link, SignInJob job) {
  // The dialog's cancel and the window closing both end the attempt.
  std::stop_callback window_closing(link.stop, [cancel = job.cancel] { cancel->request_stop(); });
  // Every request in the attempt watches this token, which the window-closing callback also
  // triggers.
  const std::stop_token stop = job.cancel->get_token();
  job.agent_options.stop = stop;
  // When job.wait is set, it builds the clock from the stop token; otherwise the system wait clock
  // waits on the same token.
  const auth::DeviceWaitClock wait = job.wait ? job.wait(stop) : auth::system_wait_clock(stop);
  auth::SignInAgent agent(job.agent_options);
  auto outcome = [&]() -> std::expected<auth::CompletedSignIn, std::string> {
    auto code = auth::request_device_code(agent, job.endpoints, job.client_id);
    if (!code) return std::unexpected(sign_in_failure_text(code.error()));
    // The code is posted before waiting, together with the cancel source, so the dialog can show
    // it during the wait.
    post_and_repaint(link, message::SignInCode{*code, job.cancel});
    // Each poll asks again with the same device code; wait_for_device_grant decides when to poll
    // and when to stop.
    auto tokens = auth::wait_for_device_grant(
        *code, [&] { return auth::poll_device_code(agent, job.endpoints, job.client_id, code->device_code); },
        wait);
    if (!tokens) return std::unexpected(sign_in_failure_text(tokens.error()));
    auto done = auth::complete_sign_in(agent, job.transport.post_json, job.transport.get_with_bearer,
                                       job.endpoints, *job.credentials, job.data_home, *tokens);
    if (!done) return std::unexpected(sign_in_failure_text(done.error()));
    return std::move(*done);
  }();
  // The window is closing: nobody reads the outcome.
  if (link.stop.stop_requested()) return;
  // Failures arrive here as display text that sign_in_failure_text has already worded.
  post_and_repaint(link, message::SignedIn{std::move(outcome), job.cancel});
}

}  // namespace loader::app::shell
