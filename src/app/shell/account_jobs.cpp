#include "app/shell/account_jobs.hpp"

#include <fmt/format.h>

#include <thread>

#include "wardrobe/face.hpp"

namespace loader::app::shell {

void run_skin_fetch(const JobLink& link, SkinFetch fetch) {
  auto face =
      wardrobe::fetch_face(fetch.data_home, fetch.uuid, fetch.skin_address, fetch.texture_host, fetch.trust);
  message::FaceReady ready;
  ready.key = std::move(fetch.skin_address);
  if (face)
    ready.face = std::vector<std::uint8_t>(face->begin(), face->end());
  else
    ready.face = std::unexpected(std::move(face.error()));
  post_and_repaint(link, std::move(ready));
}

auth::DeviceWaitClock cancellable_wait_clock(std::shared_ptr<std::atomic<bool>> cancel) {
  using Clock = std::chrono::steady_clock;
  return auth::DeviceWaitClock{
      .now = [] { return Clock::now(); },
      .sleep =
          [cancel = std::move(cancel)](std::chrono::seconds wait) {
            auto until = Clock::now() + wait;
            while (Clock::now() < until) {
              if (cancel->load()) return false;
              std::this_thread::sleep_for(
                  std::min<Clock::duration>(std::chrono::milliseconds(150), until - Clock::now()));
            }
            return true;
          },
  };
}

void run_microsoft_sign_in(const JobLink& link, SignInJob job) {
  auth::SignInAgent agent(job.agent_options);
  auto done = auth::sign_in_with_device_code(agent, job.endpoints, job.client_id, *job.credentials,
                                             job.data_home, job.wait, [&](const auth::DeviceCode& code) {
                                               post_and_repaint(link, message::SignInCode{code, job.cancel});
                                             });
  std::expected<auth::CompletedSignIn, std::string> outcome;
  if (done) {
    outcome = std::move(*done);
  } else if (done.error().kind == auth::DeviceWaitError::Kind::Expired) {
    // The dialog offers the way out.
    outcome = std::unexpected("The sign-in code expired. Press Try again to get a new one.");
  } else {
    outcome = std::unexpected(std::move(done.error().text));
  }
  post_and_repaint(link, message::SignedIn{std::move(outcome), job.cancel});
}

}  // namespace loader::app::shell
