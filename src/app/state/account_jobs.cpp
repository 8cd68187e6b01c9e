#include "app/state/account_jobs.hpp"

#include <fmt/format.h>

#include <thread>

#include "wardrobe/face.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

std::expected<wardrobe::AvatarFace, std::string> library_skin_face(const std::filesystem::path& data_home,
                                                                   std::string_view id) {
  auto png = wardrobe::load_skin(data_home, id);
  if (!png) return std::unexpected(std::move(png.error()));
  return wardrobe::render_face(*png);
}

void run_skin_fetch(const JobLink& link, SkinFetch fetch) {
  auto face = [&]() -> std::expected<wardrobe::AvatarFace, std::string> {
    if (fetch.skin_address.starts_with(LOCAL_SKIN_KEY))
      return library_skin_face(fetch.data_home,
                               std::string_view(fetch.skin_address).substr(LOCAL_SKIN_KEY.size()));
    return wardrobe::fetch_face(fetch.data_home, fetch.uuid, fetch.skin_address, fetch.texture_host,
                                fetch.trust, link.stop);
  }();
  // Stopped as the window closes: nobody is left to show the face.
  if (link.stop.stop_requested()) return;
  message::FaceReady ready;
  ready.key = std::move(fetch.skin_address);
  if (face)
    ready.face = std::vector<std::uint8_t>(face->begin(), face->end());
  else
    ready.face = std::unexpected(std::move(face.error()));
  post_and_repaint(link, std::move(ready));
}

std::string sign_in_failure_text(const auth::SignInError& error) {
  // The dialog offers Try again, so a code that ran out while waiting says so.
  if (error.kind == auth::SignInError::Kind::Expired && error.text.empty())
    return "The sign-in code expired. Press Try again to get a new one.";
  return auth::sign_in_error_text(error);
}

void run_microsoft_sign_in(const JobLink& link, SignInJob job) {
  // The dialog's cancel and the window closing both end the wait for the player. A request
  // under way when the dialog closes is let finish, so that a sign-in the player has just
  // granted is completed all the same; only the window closing cuts one short.
  std::stop_callback window_closing(link.stop, [cancel = job.cancel] { cancel->request_stop(); });
  const std::stop_token stop = job.cancel->get_token();
  const auth::DeviceWaitClock wait = job.wait ? job.wait(stop) : auth::system_wait_clock(stop);
  auth::SignInAgent agent(job.agent_options, link.stop);
  auto done = auth::sign_in_with_device_code(agent, job.endpoints, job.client_id, *job.credentials,
                                             job.data_home, wait, [&](const auth::DeviceCode& code) {
                                               post_and_repaint(link, message::SignInCode{code, job.cancel});
                                             });
  // The window is closing: nobody reads the outcome.
  if (link.stop.stop_requested()) return;
  std::expected<auth::CompletedSignIn, std::string> outcome;
  if (done)
    outcome = std::move(*done);
  else
    outcome = std::unexpected(sign_in_failure_text(done.error()));
  post_and_repaint(link, message::SignedIn{std::move(outcome), job.cancel});
}

}  // namespace loader::app
