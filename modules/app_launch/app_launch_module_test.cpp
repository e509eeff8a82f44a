/*
 * Drives the module against a fake agent whose `requests` lists the values asked for and whose
 * `fail` makes a request fail with that text. The tests thus check which starts and toggles reach
 * the agent, and how a failure is passed on.
 */
#include "modules/app_launch/app_launch_module.h"

#include <gtest/gtest.h>

#include "platform/login/login_agent_fake.h"

namespace tw {
namespace {

ModuleContext context_with(std::map<std::string, bool> toggles) {
  return {"app.launch", drop_event(), run_inline(), std::move(toggles), {}};
}

TEST(LaunchModule, StartAssertsTheAgentOnlyWhenOn) {
  auto agent = std::make_shared<FakeLoginAgent>();
  LaunchModule m(agent);
  ASSERT_TRUE(m.start(context_with({})).ok());
  ASSERT_TRUE(m.start(context_with({{"at_login", false}})).ok());
  EXPECT_TRUE(agent->requests.empty());  // a left-over agent stays
  ASSERT_TRUE(m.start(context_with({{"at_login", true}})).ok());
  EXPECT_EQ(agent->requests, std::vector<bool>{true});

  agent->fail = "Permission denied";
  EXPECT_EQ(m.start(context_with({{"at_login", true}})).error(), launch_failed("Permission denied"));
}

TEST(LaunchModule, TogglesAfterTheFirstStartOnlyOnChangeAndLogFailuresByKey) {
  auto agent = std::make_shared<FakeLoginAgent>();
  LaunchModule m(agent);
  m.on_toggle("at_login", true);  // before any start: recorded only
  EXPECT_TRUE(agent->requests.empty());
  // This start also puts the recorded value back to off; otherwise the next toggle to true would
  // be no change and would not reach the agent.
  ASSERT_TRUE(m.start(context_with({{"at_login", false}})).ok());
  m.on_toggle("at_login", true);
  m.on_toggle("at_login", true);
  m.on_toggle("other", false);
  m.on_toggle("at_login", false);
  // Four toggles give two requests: the second true equals the kept value, and "other" is not this
  // module's toggle.
  EXPECT_EQ(agent->requests, (std::vector<bool>{true, false}));

  agent->fail = "No such file or directory";
  ::testing::internal::CaptureStderr();
  m.on_toggle("at_login", true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[launch] error.launch.failed\n");
  // The value is kept: the same value again does nothing.
  m.on_toggle("at_login", true);
  // Three are true, false and the failed true, since the fake records a request even when it
  // fails.
  EXPECT_EQ(agent->requests.size(), 3u);

  auto r = m.call("status", Json::object());
  EXPECT_EQ(r.error(), unknown_method("app.launch", "status"));
}

}  // namespace
}  // namespace tw
