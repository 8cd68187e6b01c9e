#include <gtest/gtest.h>

#include "cli/entry.hpp"
#include "support/subprocess.hpp"

namespace loader::cli {
namespace {

using Args = std::vector<std::string>;

TEST(Entry, HandOverFlags) {
  auto plain = plan_entry({"status"});
  EXPECT_TRUE(plain.self_update_allowed);
  EXPECT_FALSE(plain.start_in_background);
  EXPECT_EQ(plain.args, Args{"status"});

  auto managed = plan_entry({"--live-managed"});
  EXPECT_FALSE(managed.self_update_allowed);
  EXPECT_FALSE(managed.start_in_background);
  EXPECT_TRUE(managed.args.empty());

  auto background = plan_entry({"--live-managed", "--background", "status"});
  EXPECT_FALSE(background.self_update_allowed);
  EXPECT_TRUE(background.start_in_background);
  EXPECT_EQ(background.args, Args{"status"});

  // Only --background directly after --live-managed counts; nothing else is recognised after it.
  auto nested = plan_entry({"--live-managed", "--replace-launcher", "12", "x"});
  EXPECT_EQ(nested.road, EntryPlan::Road::Command);
  EXPECT_EQ(nested.args, (Args{"--replace-launcher", "12", "x"}));
  EXPECT_EQ(plan_entry({"--background"}).args, Args{"--background"});
}

TEST(Entry, ReplaceLauncherArguments) {
  struct Case {
    Args args;
    bool ok;
    std::uint32_t pid = 0;
    bool background = false;
  };
  const Case cases[] = {
      {{"--replace-launcher"}, false},
      {{"--replace-launcher", "+"}, false},
      {{"--replace-launcher", "12"}, false},
      {{"--replace-launcher", "-1", "p"}, false},
      {{"--replace-launcher", "", "p"}, false},
      {{"--replace-launcher", "1x", "p"}, false},
      {{"--replace-launcher", "4294967296", "p"}, false},
      {{"--replace-launcher", "4294967295", "p"}, true, 4294967295u},
      {{"--replace-launcher", "+42", "p"}, true, 42},
      {{"--replace-launcher", "7", "p", "--background", "more"}, true, 7, true},
      {{"--replace-launcher", "7", "p", "--Background"}, true, 7, false},
  };
  for (const auto& c : cases) {
    auto plan = plan_entry(c.args);
    if (!c.ok) {
      EXPECT_EQ(plan.road, EntryPlan::Road::BadArguments) << c.args.size();
      continue;
    }
    ASSERT_EQ(plan.road, EntryPlan::Road::ReplaceLauncher);
    EXPECT_EQ(plan.old_pid, c.pid);
    EXPECT_EQ(plan.old_path, "p");
    EXPECT_EQ(plan.background, c.background);
  }
}

TEST(Entry, ProgramExitCodes) {
  auto bad = testing::run_launcher({"--replace-launcher", "+"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out + bad.err, "");
  auto background_first = testing::run_launcher({"--background"});
  EXPECT_EQ(background_first.exit_code, 1);
  EXPECT_EQ(background_first.err, "Unknown command '--background'. Try: revovavoviv-loader help\n");
  auto managed_help = testing::run_launcher({"--live-managed", "--background", "help"});
  EXPECT_EQ(managed_help.exit_code, 0);
  EXPECT_TRUE(managed_help.out.starts_with("Tollen launcher"));
}

}  // namespace
}  // namespace loader::cli
