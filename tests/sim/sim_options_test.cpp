/*
 * Checks how command-line words turn into the settings of a simulated unit. ParseSimOptions fills
 * one SimOptions holding the serial, HID and network settings with their faults, while the
 * functions that apply a single fault are also called directly. Several tests first write a small
 * image into a temporary folder, because an image supplies defaults that the options then replace.
 * Bad command lines must return false and leave a reason in the error string. Most parses get a
 * fresh SimOptions, so that a value left by one cannot pass for the result of another.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/unit_codec.h"
#include "tests/support/temp_folder.h"
#include "tools/image/pack.h"

namespace tervane::sim {
namespace {

// Writes an image that has header lines and an end record but no firmware data, which is enough
// for the options to be read from it. The file name is fixed, so a second call with the same
// folder replaces the first image: parse one before writing the next.
std::string WriteImage(const std::string& dir, std::uint32_t protocol, std::uint32_t deviceId,
                       const std::string& reboot, std::uint32_t endCode) {
  image_tool::PackOptions pack;
  pack.protocol = protocol;
  pack.deviceId = deviceId;
  pack.startAddress = 0x800;
  pack.endAddress = 0x7FFF;
  pack.endCode = endCode;
  pack.name = "PIC18F2620";
  pack.reboot = reboot;
  pack.probe = WithLineChecksum(":00QRY");
  pack.errorReply = "!";
  pack.enable = WithLineChecksum(":00PWD=2468");
  std::vector<std::string> lines;
  std::string error;
  // EXPECT rather than ASSERT, since googletest's ASSERT macros return without a value and cannot
  // be used in a function that returns a string. After a failure here the path is still returned,
  // and the caller's own parse has to stop the test.
  EXPECT_TRUE(image_tool::BuildHeaderLines(pack, lines, error)) << error;
  // The Intel HEX end-of-file record: no data bytes, address 0000, type 01, checksum FF.
  lines.push_back(":00000001FF");
  const std::string path = dir + "/unit.eec";
  EXPECT_TRUE(image_tool::WriteImageFile(path, lines, error)) << error;
  return path;
}

TEST(SimOptionsTest, ImageGivesTheUnitItsTextsAndNumbersAndOptionsGoOverIt) {
  test::TempFolder dir;
  const std::string image = WriteImage(dir.path(), 1310, 529, WithLineChecksum(":00BOOT"), 0xD0A);
  SimOptions options;
  std::string error;
  // The image comes first whatever the order on the command line.
  ASSERT_TRUE(ParseSimOptions({"--address", "05", "--image", image}, options, error)) << error;
  const SimulatedUnitConfig& config = options.config;
  EXPECT_EQ(config.protocol, 1310);
  EXPECT_EQ(config.deviceId, 529);
  EXPECT_EQ(config.probeCommand, WithLineChecksum(":00QRY"));
  EXPECT_EQ(config.enableCommand, WithLineChecksum(":00PWD=2468"));
  EXPECT_EQ(config.rebootCommand, WithLineChecksum(":00BOOT"));
  EXPECT_EQ(config.errorReply, "!");
  // The header's end code holds the line ending's bytes in hex, the first one highest: 0xD0A gives
  // 0D 0A, and the 0xD of the second image gives a lone carriage return.
  EXPECT_EQ(config.lineEnding, "\r\n");
  EXPECT_EQ(config.writeBlockSize, 64u);
  EXPECT_EQ(config.eraseBlockSize, 1024u);
  // The old firmware's range is optional, so it must be known to be there before it is
  // dereferenced. Its bounds are the header's start and end addresses, the last one included.
  ASSERT_TRUE(config.oldFirmwareFirst.has_value());
  EXPECT_EQ(*config.oldFirmwareFirst, 0x800u);
  EXPECT_EQ(config.oldFirmwareLast, 0x7FFFu);
  EXPECT_EQ(config.address, "05");

  // 851 with a "pp" reboot command counts its writes in 2-byte blocks.
  SimOptions pp;
  // The C++ literal holds a backslash and an r, two characters; in the parsed command they have
  // become one carriage return. This call also overwrites the first image, which is no longer
  // needed by then.
  const std::string ppImage = WriteImage(dir.path(), 851, 88, "pp\\rXYZ", 0xD);
  ASSERT_TRUE(ParseSimOptions({"--image", ppImage, "--protocol", "8512"}, pp, error)) << error;
  EXPECT_EQ(pp.config.rebootCommand, "pp\rXYZ");
  // The block of 2 holds although --protocol has turned the header's 851 into 8512. The number
  // given as an option wins over the image's, yet the image's reboot command stays in force.
  EXPECT_EQ(pp.config.writeBlockSize, 2u);
  EXPECT_EQ(pp.config.eraseBlockSize, 64u);
  EXPECT_EQ(pp.config.lineEnding, "\r");
  EXPECT_EQ(pp.config.protocol, 8512);
}

TEST(SimOptionsTest, TextsNumbersAndSwitches) {
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions({"--protocol",
                               "851",
                               "--device-id",
                               "48",
                               "--revision",
                               "2",
                               "--boot-version",
                               "3.17",
                               "--reboot",
                               "pp\\rAB",
                               "--end-code",
                               "D0A",
                               "--start",
                               "800",
                               "--end",
                               "7fff",
                               "--boot",
                               "--com",
                               "4",
                               "--com-dir",
                               "/tmp/x",
                               "--dump",
                               "/tmp/d.hex",
                               "--exit-after-run",
                               "--idle-exit",
                               "30",
                               "--protect",
                               "0-800",
                               "--id-bytes",
                               "60,FF"},
                              options, error))
      << error;
  // The words above mix number bases. The device ID, revision, COM number and idle time are
  // decimal, while the end code, the start and end addresses, the protected range and the ID bytes
  // are hex without a prefix: "800" is 0x800, but "48" is 48.
  const SimulatedUnitConfig& config = options.config;
  EXPECT_EQ(config.protocol, 851);
  EXPECT_EQ(config.deviceId, 48);
  EXPECT_EQ(config.revision, 2);
  // The version is two whole numbers split at the point, not a fraction, so 3.17 has the minor
  // version 17.
  EXPECT_EQ(config.versionMajor, 3);
  EXPECT_EQ(config.versionMinor, 17);
  EXPECT_EQ(config.rebootCommand, "pp\rAB");
  EXPECT_EQ(config.lineEnding, "\r\n");
  EXPECT_EQ(*config.oldFirmwareFirst, 0x800u);
  EXPECT_EQ(config.oldFirmwareLast, 0x7FFFu);
  EXPECT_TRUE(config.startInBootloader);
  EXPECT_EQ(config.protectEnd, 0x800u);
  EXPECT_EQ(*config.idBytes, (std::array<std::uint8_t, 2>{0x60, 0xFF}));
  EXPECT_EQ(options.comNumber, 4);
  EXPECT_EQ(options.comDir, "/tmp/x");
  EXPECT_EQ(options.dumpPath, "/tmp/d.hex");
  EXPECT_TRUE(options.exitAfterRun);
  EXPECT_EQ(options.idleExitSeconds, 30u);
}

TEST(SimOptionsTest, FaultsByName) {
  // One set collects all the faults in turn. The checks after the loop therefore also show that a
  // later fault does not wipe out what an earlier one has set.
  SimulatedUnitFaults faults;
  std::string error;
  for (const char* fault :
       {"silent-app", "silent-boot", "corrupt-reply=3", "lose-reply=2", "slow=250", "other-id=88",
        "probe-error", "enable-error", "busy=3", "erase-fail=2", "write-fail", "verify-flip=840",
        "run-no-reply", "cut-reply=4", "flip-reply=5", "double-reply=6", "silent-after=7",
        "fail-write=3"}) {
    ASSERT_TRUE(ApplyFault(fault, faults, error)) << fault << ": " << error;
  }
  EXPECT_TRUE(faults.silentApplication);
  EXPECT_TRUE(faults.silentBootloader);
  EXPECT_EQ(faults.corruptReply, 3);
  // A number picks out a single reply, so corrupt-reply=3 must not switch on the form that damages
  // all of them. The bare name does that, at the end of this test.
  EXPECT_FALSE(faults.corruptAllReplies);
  EXPECT_EQ(faults.loseReply, 2);
  EXPECT_EQ(faults.slowReplyMs, 250u);
  EXPECT_EQ(faults.reportedDeviceId, 88);
  // What a bare name means depends on the fault: probe-error and write-fail happen once, while
  // enable-error is stored as -1 and has no end.
  EXPECT_EQ(faults.probeErrors, 1);
  EXPECT_EQ(faults.enableErrors, -1);  // every enable refused
  EXPECT_EQ(faults.busyReplies, 3);
  EXPECT_EQ(faults.eraseFailures, 2);
  EXPECT_EQ(faults.writeFailures, 1);
  // The value of verify-flip is an address and is read as hex, 840 giving 0x840. Counts and times
  // such as slow=250 are decimal.
  EXPECT_EQ(faults.verifyFlipAddress, 0x840u);
  EXPECT_TRUE(faults.runWithoutReply);
  EXPECT_EQ(faults.cutReply, 4);
  EXPECT_EQ(faults.flipReplyByte, 5);
  EXPECT_EQ(faults.duplicateReply, 6);
  EXPECT_EQ(faults.silentAfterReplies, 7);
  EXPECT_EQ(faults.failedWrite, 3);
  // Each names the reply it befalls: there is no "every reply" form.
  for (const char* fault : {"cut-reply", "flip-reply=0", "double-reply=x", "silent-after"}) {
    EXPECT_FALSE(ApplyFault(fault, faults, error)) << fault;
  }
  ASSERT_TRUE(ApplyFault("corrupt-reply", faults, error));
  EXPECT_TRUE(faults.corruptAllReplies);
}

// A name no unit kind of the command line knows, or a value where the fault takes none, is an
// unknown fault; a fault that takes a value refuses a missing or bad one.
TEST(SimOptionsTest, UnknownFaultsAndBadValuesAreToldApart) {
  const struct {
    const char* kind;
    const char* fault;
    const char* error;
  } cases[] = {
      {"serial", "silent-app=1", "unknown fault silent-app=1"},
      {"serial", "lose-reply", "bad value in --fault lose-reply"},
      {"serial", "row-nak=0", "bad value in --fault row-nak=0"},
      {"serial", "remove-after=2", "unknown fault remove-after=2"},  // the HID bootloader's
      {"serial", "refuse-tcp", "unknown fault refuse-tcp"},          // a network unit's
      {"hid", "remove-after=0", "bad value in --fault remove-after=0"},
      {"hid", "erase-never-ends=1", "unknown fault erase-never-ends=1"},
      {"hid", "slow=x", "bad value in --fault slow=x"},
      {"network", "status-error=2:XYZ", "bad value in --fault status-error=2:XYZ"},
      {"network", "silent-app", "unknown fault silent-app"},
      {"light", "silent=1", "unknown fault silent=1"},
      {"light", "slow=5", "unknown fault slow=5"},
  };
  for (const auto& c : cases) {
    // Each case gets untouched fault sets for all four kinds, though only the ones its kind uses
    // are passed on.
    SimulatedUnitFaults unit;
    HidSimOptions hid;
    SimulatedNetworkUnitFaults network;
    SimulatedLightSourceFaults light;
    std::string error;
    const std::string kind = c.kind;
    // The kind selects the function under test. The HID form takes two sets, because some faults
    // also hold for the unit's application side. The last branch takes any kind not named before
    // it, so a new kind in the table needs a branch of its own, or it will be tested as a light
    // source.
    const bool applied = kind == "serial"    ? ApplyFault(c.fault, unit, error)
                         : kind == "hid"     ? ApplyFault(c.fault, unit, hid, error)
                         : kind == "network" ? ApplyNetworkFault(c.fault, network, error)
                                             : ApplyLightFault(c.fault, light, error);
    EXPECT_FALSE(applied) << c.kind << " " << c.fault;
    // The text is compared in full. It repeats the fault as it was typed, value included, and its
    // opening words tell an unknown name from a bad value.
    EXPECT_EQ(error, c.error) << c.kind;
  }
}

TEST(SimOptionsTest, HidBootloaderFoldersShapeAndFaults) {
  SimOptions options;
  std::string error;
  // The second device's default number follows the first's, whatever the order.
  ASSERT_TRUE(ParseSimOptions({"--fault",
                               "second-device",
                               "--protocol",
                               "8750",
                               "--hid-sysfs",
                               "/tmp/s",
                               "--hid-dev",
                               "/tmp/d",
                               "--hid-number",
                               "3",
                               "--bytes-per-address",
                               "2",
                               "--region",
                               "800,7800",
                               "--erase-ms",
                               "250",
                               "--block-ms",
                               "6",
                               "--reply-ms",
                               "7",
                               "--fault",
                               "remove-after=4",
                               "--fault",
                               "wrong-bytes-per-address",
                               "--fault",
                               "erase-never-ends",
                               "--fault",
                               "verify-flip=1a30",
                               "--fault",
                               "slow=40"},
                              options, error))
      << error;
  const HidSimOptions& hid = options.hid;
  EXPECT_EQ(options.config.protocol, 8750);
  EXPECT_EQ(hid.sysfs, "/tmp/s");
  EXPECT_EQ(hid.dev, "/tmp/d");
  EXPECT_EQ(hid.number, 3);
  // 3 + 1. The fault comes before --hid-number on this command line, so the default can be settled
  // only once all the options have been read.
  EXPECT_EQ(hid.secondNumber, 4);
  EXPECT_EQ(hid.config.bytesPerAddress, 2);
  // A region is given as start and length, both in hex, not as start and end: 0x7800 addresses
  // from 0x800 reach up to 0x7FFF.
  EXPECT_EQ(hid.config.regions, (std::vector<HidMemoryRegion>{{0x01, 0x800, 0x7800}}));
  EXPECT_EQ(hid.config.eraseMs, 250u);
  EXPECT_EQ(hid.config.blockMs, 6u);
  EXPECT_EQ(hid.config.replyDelayMs, 7u);
  EXPECT_EQ(hid.faults.removeAfterWriteBlocks, 4);
  EXPECT_TRUE(hid.faults.wrongBytesPerAddress);
  EXPECT_TRUE(hid.faults.eraseNeverEnds);
  // The same fault name fills differently named fields: readBackFlipAddress here, and
  // verifyFlipAddress on the application side below.
  EXPECT_EQ(hid.faults.readBackFlipAddress, 0x1A30u);
  EXPECT_EQ(hid.faults.slowReplyMs, 40u);
  // slow and verify-flip hold for the unit's application side as well.
  EXPECT_EQ(options.faults.slowReplyMs, 40u);
  EXPECT_EQ(options.faults.verifyFlipAddress, 0x1A30u);

  SimOptions numbered;
  ASSERT_TRUE(ParseSimOptions({"--fault", "second-device=9"}, numbered, error)) << error;
  // A number given with the fault is taken as it stands, with no regard to the first device's
  // number, which stays at its default of 0.
  EXPECT_EQ(numbered.hid.secondNumber, 9);

  // The bootloader's own line damage, apart from the application's.
  SimOptions damaged;
  ASSERT_TRUE(ParseSimOptions({"--fault", "hid-flip-reply=2", "--fault", "hid-double-reply=3",
                               "--fault", "hid-silent-after=4"},
                              damaged, error))
      << error;
  EXPECT_EQ(damaged.hid.faults.flipReplyByte, 2);
  EXPECT_EQ(damaged.hid.faults.duplicateReply, 3);
  EXPECT_EQ(damaged.hid.faults.silentAfterReplies, 4);
  // Both fault sets have fields of these names. The hid- prefix steers a fault to the bootloader's
  // set alone, so the application's fields must still be zero.
  EXPECT_EQ(damaged.faults.flipReplyByte, 0);
  EXPECT_EQ(damaged.faults.silentAfterReplies, 0);
  EXPECT_EQ(numbered.hid.number, 0);
}

TEST(SimOptionsTest, HidRegionZeroCoversTheImagesRangeUnlessGiven) {
  test::TempFolder dir;
  const std::string image = WriteImage(dir.path(), 8750, 0, WithLineChecksum(":00BOOT"), 0xD0A);
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions({"--image", image}, options, error)) << error;
  EXPECT_EQ(options.config.protocol, 8750);
  // 0x800 to 0x7FFF, both ends included, in device addresses.
  EXPECT_EQ(options.hid.config.regions, (std::vector<HidMemoryRegion>{{0x01, 0x800, 0x7800}}));

  SimOptions given;
  ASSERT_TRUE(ParseSimOptions({"--image", image, "--region", "0,100"}, given, error)) << error;
  // The given region replaces the one derived from the image and is not added to it, so the list
  // still has a single entry.
  EXPECT_EQ(given.hid.config.regions, (std::vector<HidMemoryRegion>{{0x01, 0x0, 0x100}}));
}

TEST(SimOptionsTest, NetworkUnitTakesItsAddressNamesCommandsAndFaults) {
  test::TempFolder dir;
  const std::string image = WriteImage(dir.path(), 180, 3, ":01REBOOT", 0xD0A);
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions(
      {"--image",   image,       "--ip",          "127.0.0.2", "--tag",
       "T042",      "--name",    "LEDAB",         "--mac",     "00-04-A3-AA-BB-CC",
       "--unit-id", "0x2A01",    "--restart-ms",  "300",       "--erase-ms",
       "250",       "--fault",   "refuse-enable", "--fault",   "status-error=3:0A02",
       "--fault",   "twin-unit", "--data-ms",     "4"},
      options, error))
      << error;
  const SimulatedNetworkUnitConfig& config = options.network.config;
  EXPECT_EQ(options.config.protocol, 180);
  EXPECT_EQ(config.address, "127.0.0.2");
  EXPECT_EQ(config.tag, "T042");
  EXPECT_EQ(config.name, "LEDAB");
  EXPECT_EQ(config.mac, "00-04-A3-AA-BB-CC");
  // A unit ID may be hex with a 0x prefix, as here, or plain decimal: further down, 4660 gives
  // 0x1234.
  EXPECT_EQ(config.unitId, 0x2A01);
  EXPECT_EQ(config.enableCommand, WithLineChecksum(":00PWD=2468"));
  EXPECT_EQ(config.rebootCommand, ":01REBOOT");
  EXPECT_EQ(config.restartMs, 300u);
  EXPECT_EQ(config.eraseMs, 250u);
  EXPECT_EQ(config.dataMs, 4u);
  const SimulatedNetworkUnitFaults& faults = options.network.faults;
  // The bare fault need only last for two refusals, so the exact number stored is left open. With
  // a value, as in refuse-enable=1 below, the count is exact.
  EXPECT_GE(faults.refuseEnables, 2);  // both enable commands of an update
  EXPECT_EQ(faults.statusErrorAtData, 3);
  // The fault's value has two parts: a decimal count before the colon, and the status bits in hex
  // after it. Without the second part the bits are 0x0040, as the next set of faults shows.
  EXPECT_EQ(faults.statusBits, 0x0A02);
  EXPECT_TRUE(faults.twinInDiscovery);

  // A new set, so that the faults given on the command line above cannot stand in for the ones
  // applied here one by one.
  SimulatedNetworkUnitFaults others;
  for (const char* fault :
       {"refuse-enable=1", "refuse-tcp", "lose-data-ack=7", "status-error=2", "no-finish-reply",
        "cut-reply=3", "flip-reply=4", "double-reply=5", "silent-after=6"}) {
    ASSERT_TRUE(ApplyNetworkFault(fault, others, error)) << fault << ": " << error;
  }
  EXPECT_EQ(others.cutReply, 3);
  EXPECT_EQ(others.flipReplyByte, 4);
  EXPECT_EQ(others.duplicateReply, 5);
  EXPECT_EQ(others.silentAfterReplies, 6);
  EXPECT_EQ(others.refuseEnables, 1);
  EXPECT_TRUE(others.refuseTcp);
  EXPECT_EQ(others.loseDataAck, 7);
  EXPECT_EQ(others.statusErrorAtData, 2);
  EXPECT_EQ(others.statusBits, 0x0040);
  EXPECT_TRUE(others.noFinishReply);

  // A decimal unit ID; the options' commands over the image's.
  SimOptions plain;
  ASSERT_TRUE(ParseSimOptions({"--protocol", "180", "--ip", "127.0.0.3", "--unit-id", "4660",
                               "--enable", ":01PWD=654321", "--boot"},
                              plain, error))
      << error;
  EXPECT_EQ(plain.network.config.unitId, 0x1234);
  EXPECT_EQ(plain.network.config.enableCommand, ":01PWD=654321");
  // With a network protocol, --boot reaches the network unit's own configuration; the serial test
  // above finds it in options.config.
  EXPECT_TRUE(plain.network.config.startInBootloader);
}

TEST(SimOptionsTest, BadInputIsRefusedWithAReason) {
  // Only a refusal with some reason is checked, not which reason. Give a new entry exactly one
  // mistake, or it may be refused for another one than intended. That is why the network entries
  // carry a valid --protocol and --ip before the option they are about. Several values lie just
  // outside a limit, such as 65536 for a 16-bit unit ID or 256 in an IP address.
  const std::vector<std::vector<std::string>> bad = {
      {"--protocol", "1095"},
      {"--protocol"},
      {"--device-id", "70000"},
      {"--device-id", "4107"},  // two ID bytes cannot carry it
      {"--address", "1"},
      {"--revision", "32"},
      {"--com", "0"},
      {"--com", "128"},
      {"--fault", "melt"},
      {"--fault", "slow=fast"},
      {"--fault", "silent-app=1"},
      {"--end-code", "xyz"},
      {"--image", "/nonexistent/unit.eec"},
      {"--id-bytes", "60"},
      {"stray"},
      {"--bytes-per-address", "3"},
      {"--bytes-per-address", "0"},
      {"--region", "800"},
      {"--region", "800,0"},
      {"--hid-number", "1000000"},
      {"--fault", "remove-after=0"},
      {"--fault", "second-device=0"},  // the first device's own number
      {"--fault", "erase-never-ends=1"},
      {"--protocol", "180"},  // a network unit needs its address
      {"--ip", "127.0.0.2"},  // and an address is for a network unit only
      {"--protocol", "180", "--ip", "127.0.0.256"},
      {"--protocol", "180", "--ip", "127.0.0.2", "--tag", "T0001"},
      {"--protocol", "180", "--ip", "127.0.0.2", "--name", "QVLEDX"},
      {"--protocol", "180", "--ip", "127.0.0.2", "--unit-id", "65536"},
      {"--protocol", "180", "--ip", "127.0.0.2", "--fault", "silent-app"},
      {"--protocol", "180", "--ip", "127.0.0.2", "--fault", "lose-data-ack=0"},
      {"--protocol", "180", "--ip", "127.0.0.2", "--fault", "status-error=1:XYZ"},
  };
  for (const auto& args : bad) {
    SimOptions options;
    std::string error;
    EXPECT_FALSE(ParseSimOptions(args, options, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
  SimOptions options;
  std::string error;
  // The counterpart to the refused 4107 above: with the ID bytes spelled out, the same number is
  // accepted. So the number itself is in range, and it is the missing bytes that make it fail.
  EXPECT_TRUE(ParseSimOptions({"--device-id", "4107", "--id-bytes", "60,FF"}, options, error));
}

TEST(SimOptionsTest, VersionWithoutANumberAsksForTheProgramsVersion) {
  // The word --version has two uses, told apart by what surrounds it. Last on the line or followed
  // by another option, it asks for the program's version. Followed by a value it is an ordinary
  // option, and -1 with its single dash counts as a value. Right after an option that takes a
  // value, such as --com-dir, it is that value itself.
  const struct {
    std::vector<std::string> args;
    bool programVersion;
  } cases[] = {
      {{"--version"}, true},
      {{"--boot", "--version"}, true},
      {{"--version", "--light", "Q7B"}, true},
      {{"--image", "unit.eec", "--version", "--exit-after-run"}, true},
      // The light source's software version, and another option's value.
      {{"--light", "Q7B", "--version", "12"}, false},
      {{"--version", "12", "--light", "Q7A"}, false},
      {{"--light", "Q7B", "--version", "-1"}, false},
      {{"--com-dir", "--version"}, false},
      {{"--help"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joined only for the failure message, so that it shows the whole command line and not just
    // its first word.
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(AsksForProgramVersion(c.args), c.programVersion) << shown;
  }
}

}  // namespace
}  // namespace tervane::sim
