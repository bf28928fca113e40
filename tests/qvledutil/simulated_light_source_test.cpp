/*
 * Tests the simulated light source without a pty: bytes go straight into OnBytes and its reply is
 * compared as text. A second test checks the command line options that set up such a unit, both
 * the values they yield and the combinations that are refused.
 */
#include "sim/simulated_light_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace tervane::sim {
namespace {

std::string Feed(SimulatedLightSource& light, const std::string& bytes) {
  const std::vector<std::uint8_t> reply =
      light.OnBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return std::string(reply.begin(), reply.end());
}

TEST(SimulatedLightSourceTest, AnswersItsTwoCommandsLineByLine) {
  struct Case {
    const char* name;
    SimulatedLightSourceFaults faults;
    std::vector<std::string> pieces;  // as they arrive from the line
    std::string replies;
  };
  // A command is a whole line ended by CR and must match exactly, case included. An LF after the
  // CR must not spoil the next command, so id CR LF vv CR LF still gets both answers.
  const Case cases[] = {
      {"id and vv in one write", {}, {"id\rvv\r"}, "Q6T\r42\r"},
      {"a line split across reads", {}, {"v", "v", "\r"}, "42\r"},
      {"CR LF line ends", {}, {"id\r\nvv\r\n"}, "Q6T\r42\r"},
      {"other lines ignored", {}, {"ID\r", "vv \r", "xid\r", "\r"}, ""},
      {"silent", {.silent = true}, {"id\rvv\r"}, ""},
      {"version as text", {.versionText = true}, {"id\rvv\r"}, "Q6T\rv1x\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedLightSource light({.model = "Q6T", .version = 42});
    light.faults() = c.faults;
    std::string replies;
    // One object takes all the pieces, so the start of a line has to survive between calls: v, v,
    // CR gives a single 42.
    for (const std::string& piece : c.pieces) replies += Feed(light, piece);
    EXPECT_EQ(replies, c.replies);
  }
}

TEST(SimulatedLightSourceTest, OptionsNameAModelAVersionAndLightFaultsOnly) {
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions(
      {"--light", "Q7A", "--version", "10", "--com", "4", "--fault", "version-text"}, options,
      error))
      << error;
  EXPECT_TRUE(options.light.on);
  EXPECT_EQ(options.light.config.model, "Q7A");
  EXPECT_EQ(options.light.config.version, 10u);
  EXPECT_TRUE(options.light.faults.versionText);
  EXPECT_FALSE(options.light.faults.silent);
  EXPECT_EQ(options.comNumber, 4);

  const std::vector<std::vector<std::string>> refused = {
      {"--light", "Q8X"},
      {"--light", "Q7B", "--version", "-1"},
      {"--light", "Q7B", "--fault", "silent-app"},
      {"--version", "12"},
  };
  for (const std::vector<std::string>& args : refused) {
    // Each refused row needs at least two arguments for this trace.
    SCOPED_TRACE(args[0] + " " + args[1]);
    SimOptions refusedOptions;
    EXPECT_FALSE(ParseSimOptions(args, refusedOptions, error));
  }
}

}  // namespace
}  // namespace tervane::sim
