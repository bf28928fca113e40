// The Ethernet path's socket objects and the dialog's texts, on a simulated network: what they
// send byte for byte, and what they take from what arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_network.h"
#include "tests/support/ethernet_rig.h"
#include "tests/support/scripted_message_view.h"
#include "updater/ethernet/discovery_reply.h"
#include "updater/ethernet/discovery_socket.h"
#include "updater/ethernet/ethernet_dlg.h"
#include "updater/ethernet/tcp_session.h"
#include "updater/ethernet/unit_datagram_socket.h"

namespace tervane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::Network;

// Datagrams that other hosts send to the program's sockets.
class SocketsTest : public ::testing::Test {
 protected:
  // Both sockets belong to the host 10.0.0.1. The short run lets events queued by their creation
  // arrive before a test sends anything.
  SocketsTest() {
    unitSocket.Create(program);
    discovery.CreateDiscoverySocket(program);
    loop.RunFor(1);
  }

  // Sends `bytes` from `address` to the program's port `port`.
  void From(const std::string& address, std::uint16_t port, const Bytes& bytes) {
    platform::SocketEvents ignore;
    int error = 0;
    platform::VirtualNetworkHost* sender = address == "10.0.0.2" ? &unit : &stranger;
    auto socket = sender->Create(Network::SocketType::kDatagram, 0, ignore, error);
    ASSERT_TRUE(socket);
    socket->SendTo(bytes.data(), bytes.size(), "10.0.0.1", port);
    // Delivery happens in the loop, so it has to run while the sending socket and its event sink
    // are still in scope.
    loop.RunFor(5);
  }

  // A reply of the unit datagram protocol.
  static Bytes Reply(std::uint8_t type, std::uint16_t unitId, std::uint16_t sequence = 0,
                     std::uint16_t status = 0, std::size_t length = 20) {
    // Multi-byte fields are big-endian: sequence at 4, unit ID at 10, status at 16. Other bytes
    // stay zero unless set below. The length must be at least 18, because bytes up to 17 are
    // written without a check.
    Bytes reply(length, 0);
    reply[0] = 0x5A;
    reply[1] = 0xA5;
    reply[4] = static_cast<std::uint8_t>(sequence >> 8);
    reply[5] = static_cast<std::uint8_t>(sequence);
    reply[6] = type;
    reply[10] = static_cast<std::uint8_t>(unitId >> 8);
    reply[11] = static_cast<std::uint8_t>(unitId);
    reply[12] = 10;
    reply[15] = 2;
    reply[16] = static_cast<std::uint8_t>(status >> 8);
    reply[17] = static_cast<std::uint8_t>(status);
    return reply;
  }

  // Declaration order matters: loop needs clock, network needs loop, and the host references come
  // out of network. The sockets stand last, so they are destroyed while the network still exists.
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  platform::VirtualNetwork network{loop};
  platform::VirtualNetworkHost& program = network.AddHost("10.0.0.1");
  platform::VirtualNetworkHost& unit = network.AddHost("10.0.0.2");
  platform::VirtualNetworkHost& stranger = network.AddHost("10.0.0.3");
  test::ScriptedMessageView messages;
  BR770UDPConnect unitSocket{clock, messages};
  CUDPReceive discovery{messages};
};

TEST_F(SocketsTest, UnitRequestsAreLaidOutAndNumbered) {
  unitSocket.targetId = 0x0102;
  unitSocket.dataLength = 24;
  // Payload byte i holds i, so the position of each byte can be read from its value.
  for (std::size_t i = 0; i < 24; ++i) unitSocket.dataPayload[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::uint8_t type;
    std::size_t length;
    Bytes head;
  };
  // The order of the cases counts, because one sequence counter runs through them from 0 to 4.
  // Type 0 leaves bytes 2 and 3 at zero although targetId is 0x0102, while types 3, 4 and 9 carry
  // the ID there. Type 4 is the 7-byte head plus the 24 payload bytes, 31 in all.
  const Case cases[] = {
      {0, 7, {0x5A, 0xA5, 0, 0, 0x00, 0x00, 0}},
      {3, 7, {0x5A, 0xA5, 1, 2, 0x00, 0x01, 3}},
      {4, 31, {0x5A, 0xA5, 1, 2, 0x00, 0x02, 4}},
      {5, 2, {0x5A, 0xA5}},  // unknown: the magic alone, a number used up all the same
      {9, 7, {0x5A, 0xA5, 1, 2, 0x00, 0x04, 9}},
  };
  for (const Case& c : cases) {
    const std::size_t length = unitSocket.BuildUnitRequest(c.type);
    EXPECT_EQ(length, c.length) << int(c.type);
    EXPECT_EQ(Bytes(unitSocket.requestBuffer.begin(),
                    unitSocket.requestBuffer.begin() + static_cast<long>(c.head.size())),
              c.head)
        << int(c.type);
  }
  // The payload starts at offset 7, so its last byte, number 23, sits at 7 + 23 = 30.
  EXPECT_EQ(unitSocket.requestBuffer[30], 23);

  // The numbers wrap after 0xFFFF; the first request after start-up goes to the group.
  unitSocket.sequenceCounter = 0xFFFF;
  // This request takes 0xFFFF and moves the counter on to 0, so the request sent next carries
  // zeros in bytes 4 and 5.
  unitSocket.BuildUnitRequest(0);
  EXPECT_EQ(unitSocket.requestBuffer[4], 0xFF);
  EXPECT_EQ(unitSocket.requestBuffer[5], 0xFF);
  ASSERT_TRUE(unitSocket.SendRequest(0));
  const platform::VirtualDatagram& sent = network.Datagrams().back();
  EXPECT_EQ(sent.toAddress, "230.10.10.11");
  EXPECT_EQ(sent.toPort, 16388);
  EXPECT_EQ(sent.bytes, (Bytes{0x5A, 0xA5, 0, 0, 0, 0, 0}));
}

TEST_F(SocketsTest, DiscoveryRepliesFillTheTargetTableOncePerUnit) {
  const std::uint16_t port = unitSocket.LocalPort();
  From("10.0.0.2", port, Reply(0, 0x1234));
  From("10.0.0.2", port, Reply(0, 0x1234));
  From("10.0.0.3", port, Bytes{});  // empty: ignored, and the socket goes on
  Bytes wrongMagic = Reply(0, 0x7777);
  // Only the second magic byte is wrong, so a test of the first byte alone would let unit 0x7777
  // into the table.
  wrongMagic[1] = 0xA4;
  From("10.0.0.3", port, wrongMagic);
  Bytes longReply = Reply(0, 0x5678, 0, 0, 100);
  // Offset 68 is the last byte a table entry keeps and offset 69 the first one dropped.
  longReply[68] = 0xEE;
  longReply[69] = 0xFF;
  From("10.0.0.3", port, longReply);
  // Units 0x1234 and 0x5678: the repeated reply, the empty datagram and the wrong magic add
  // nothing.
  EXPECT_EQ(unitSocket.targetCount, 2);
  EXPECT_TRUE(unitSocket.newTarget);
  EXPECT_EQ(unitSocket.targetTable[1][68], 0xEE);  // cut to its first 69 bytes
  // The source is taken from the datagram's sender, since this reply's own address bytes read
  // 10.0.0.2.
  EXPECT_EQ(unitSocket.targetSources[1], "10.0.0.3");
  // A full table takes no seventeenth unit.
  for (std::uint16_t id = 1; id <= 20; ++id) From("10.0.0.3", port, Reply(0, id));
  // Two units are in the table already, so IDs 1 to 14 fill it and 15 to 20 are dropped without a
  // message box.
  EXPECT_EQ(unitSocket.targetCount, 16);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(SocketsTest, AcknowledgementsComeFromTheChosenUnitOnly) {
  const std::uint16_t port = unitSocket.LocalPort();
  From("10.0.0.2", port, Reply(0, 0x1234));
  // Before a unit is chosen nothing acknowledges anything.
  From("10.0.0.2", port, Reply(3, 0x1234));
  EXPECT_EQ(unitSocket.ackFlags, 0);
  // Choosing entry 0 fixes the unit ID and the address, and later replies must match both to
  // count.
  unitSocket.ChooseTarget(0);
  EXPECT_EQ(unitSocket.targetId, 0x1234);
  EXPECT_EQ(unitSocket.targetAddressText, "10.0.0.2");
  // The counter holds the next number to use, so the last request went out as 0x00FF. A finish
  // reply has to carry exactly that number.
  unitSocket.sequenceCounter = 0x0100;

  using Ack = BR770UDPConnect::AckFlag;
  struct Case {
    const char* what;
    const char* from;
    Bytes reply;
    std::uint16_t flags;
  };
  // Capture, erase and data replies count with sequence 0, so only the finish reply is matched by
  // number. An acknowledgement and a rejection can come together: status 0x0040 sets both data
  // flags, status 0x0008 just the first.
  const Case cases[] = {
      {"capture from another host", "10.0.0.3", Reply(3, 0x1234), 0},
      {"capture with another unit ID", "10.0.0.2", Reply(3, 0x1235), 0},
      {"capture", "10.0.0.2", Reply(3, 0x1234), Ack::CaptureAcknowledged},
      {"erase", "10.0.0.2", Reply(7, 0x1234), Ack::EraseAcknowledged},
      {"data, status 0x0008", "10.0.0.2", Reply(4, 0x1234, 0, 0x0008), Ack::DataAcknowledged},
      {"data, status 0x0040", "10.0.0.2", Reply(4, 0x1234, 0, 0x0040),
       Ack::DataAcknowledged | Ack::DataRejected},
      {"data rejected by a stranger", "10.0.0.3", Reply(4, 0x1234, 0, 0x0A42), 0},
      {"finish, an older number", "10.0.0.2", Reply(9, 0x1234, 0x00FE), 0},
      {"finish from a stranger", "10.0.0.3", Reply(9, 0x1234, 0x00FF), 0},
      {"finish of the last request", "10.0.0.2", Reply(9, 0x1234, 0x00FF), Ack::FinishAcknowledged},
  };
  for (const Case& c : cases) {
    // Flags add up until they are cleared, so each case starts from zero to show what its own
    // reply sets.
    unitSocket.ackFlags = 0;
    From(c.from, port, c.reply);
    EXPECT_EQ(unitSocket.ackFlags, c.flags) << c.what;
  }
  // A stranger's datagram does not overwrite the status word of the unit's last reply.
  EXPECT_EQ(unitSocket.StatusWord(), 0);
}

TEST_F(SocketsTest, BroadcastQueryAndRepliesOfTheDiscoverySocket) {
  // The query contains a zero byte at offset 28, so its length is passed along; measuring it as a
  // C string would lose the zero and the line feed after it.
  ASSERT_TRUE(discovery.SendPacket(CUDPReceive::kDiscoveryQuery.data(), CUDPReceive::kQueryLength));
  const platform::VirtualDatagram& query = network.Datagrams().back();
  EXPECT_EQ(query.toAddress, "255.255.255.255");
  EXPECT_EQ(query.toPort, 30303);
  EXPECT_EQ(std::string(query.bytes.begin(), query.bytes.begin() + 28),
            "Discovery: Who is out there?");
  ASSERT_EQ(query.bytes.size(), 30u);
  EXPECT_EQ(query.bytes[28], 0x00);
  EXPECT_EQ(query.bytes[29], 0x0A);

  const std::uint16_t port = discovery.LocalPort();
  From("10.0.0.2", port, Bytes{'Q', 'V', 'L', 'E', 'D', ' ', 'A', 'B'});  // 8 bytes
  From("10.0.0.3", port, Bytes{});
  EXPECT_EQ(discovery.replyCount, 1);
  // The tag starts at offset 6. An 8-byte reply supplies two of its characters, and the rest of
  // the entry stays zero.
  EXPECT_EQ(discovery.tags[0], (std::array<std::uint8_t, 5>{'A', 'B', 0, 0, 0}));
  // With the short reply this makes 121 replies for 100 places. Unlike the target table, this one
  // stores identical replies from the same sender again.
  for (int i = 0; i < 120; ++i) From("10.0.0.3", port, Bytes(70, 'x'));
  EXPECT_EQ(discovery.replyCount, 100);  // the table's 100; further replies are dropped
  EXPECT_EQ(discovery.senderAddresses[99], "10.0.0.3");

  // How the dialog shows the short reply: its tag cut at the zeros, an empty MAC text.
  test::ScriptedEthernetDialogView view(loop);
  CEthernetDlg dialog(view);
  // Showing a reply also selects an entry in the dialog's list and fills the IP address field, as
  // the last two checks confirm.
  dialog.ShowBroadcastReply(discovery, 0);
  EXPECT_EQ(view.info,
            "QVLED #:AB \r\nMac Address:  \r\nIP Address:  10.0.0.2\r\n"
            "-------------------------------\r\n");
  EXPECT_EQ(view.selection, 0);
  EXPECT_EQ(view.ipAddress, "10.0.0.2");
}

TEST(EthernetDialog, InformationBoxScrollsFromItsThirteenthLineAndEmptiesAt151) {
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  test::ScriptedEthernetDialogView view(loop);
  CEthernetDlg dialog(view);
  // Every text ends in a line break, so n of them make n + 1 lines. The first visible line is the
  // line count minus 13, and never below 0.
  for (int i = 0; i < 12; ++i) dialog.AppendInfoText("line\r\n");
  EXPECT_EQ(view.firstVisible, 0);  // 13 lines, the last one empty
  dialog.AppendInfoText("line\r\n");
  EXPECT_EQ(view.firstVisible, 1);
  // 12 + 1 + 137 = 150 texts make 151 lines, and 151 - 13 = 138.
  for (int i = 0; i < 137; ++i) dialog.AppendInfoText("line\r\n");
  EXPECT_EQ(view.firstVisible, 138);  // 151 lines now
  // The box is emptied when it already holds 151 lines, before the new text goes in, so that text
  // survives alone.
  dialog.AppendInfoText("next\r\n");
  EXPECT_EQ(view.info, "next\r\n");
  EXPECT_EQ(view.firstVisible, 0);
  dialog.AppendInfoText("");
  EXPECT_EQ(view.info, "");
}

// A unit's command port that accepts and answers with the blocks a test gives it.
class CommandPort final : public platform::VirtualNetworkPeer {
 public:
  // The network supplies the link, and Answer cannot work before that. The pointer is not owned.
  void SetLink(Link* link) override { link_ = link; }
  void OnDatagram(const platform::VirtualDatagram&, std::uint64_t) override {}
  // Keeps the connection number because Answer needs it to address its stream data.
  ConnectAnswer OnConnectRequest(int connection, std::uint16_t, std::uint64_t) override {
    connection_ = connection;
    return answer;
  }
  void OnStreamData(int, const Bytes& bytes, std::uint64_t) override {
    // TCP keeps no message boundaries, so pieces are appended and compared as one stream.
    received.insert(received.end(), bytes.begin(), bytes.end());
  }
  void OnStreamClosed(int, std::uint64_t) override {}
  void Answer(const std::string& block) {
    link_->SendStream(connection_, Bytes(block.begin(), block.end()), 0);
  }

  // Has to be set before the program connects, since it is read when the request arrives.
  ConnectAnswer answer = ConnectAnswer::kAccept;
  Bytes received;

 private:
  Link* link_ = nullptr;
  int connection_ = 0;
};

TEST(TcpSession, EnableAnswersAndCommands) {
  struct Case {
    std::uint8_t before;
    const char* block;
    std::uint8_t after;
  };
  // Bit 0 of the state means an answer is awaited. An answer clears it, sets 0x80, and adds 0x40
  // when the verdict is 1; other bits are kept. For example, 0x03 with pw=1 becomes 0x02, then
  // 0x02 + 0x80 + 0x40 = 0xC2. Without bit 0, or with text that is no answer, the state stays as
  // it was.
  const Case cases[] = {
      {0x01, "pw=1", 0xC0}, {0x01, "pw=0", 0x80}, {0x03, "pw=1", 0xC2},
      {0x03, "pw=0", 0x82}, {0x00, "pw=1", 0x00},  // no answer awaited
      {0x01, "PW=1", 0x01},                        // not an answer
      {0x01, "pw=", 0x80},                         // no verdict: refused
  };
  for (const Case& c : cases) {
    // Each case gets its own clock, network and session, so no connection or state byte carries
    // over.
    platform::VirtualClock clock;
    platform::VirtualEventLoop loop{clock};
    platform::VirtualNetwork network{loop};
    CommandPort port;
    network.AddPeer("10.0.0.2", &port);
    test::ScriptedMessageView messages;
    CR770TCPConnect tcp(messages);
    tcp.peerAddress = "10.0.0.2";
    // Connecting does not block: false here means that the attempt is still under way, and the
    // result arrives through the loop.
    EXPECT_FALSE(tcp.ConnectToUnit(network.AddHost("10.0.0.1")));
    EXPECT_FALSE(tcp.SendTcpCommand(":01PWD=123456"));  // not writable yet
    loop.RunFor(5);
    ASSERT_TRUE(tcp.connected);
    ASSERT_TRUE(tcp.SendTcpCommand(":01PWD=123456"));
    // Set after the command has gone out and just before the answer, so that the result depends on
    // the case alone.
    tcp.enableAnswerState = c.before;
    port.Answer(c.block);
    loop.RunFor(5);
    EXPECT_EQ(tcp.enableAnswerState, c.after) << c.block << " after " << int(c.before);
    // SendTcpCommand adds the CR and LF. The command appears once, so the attempt made before the
    // connection was ready was not queued.
    EXPECT_EQ(std::string(port.received.begin(), port.received.end()), ":01PWD=123456\r\n");
    EXPECT_TRUE(messages.boxes.empty());
  }
}

TEST(TcpSession, ARefusedConnectionIsNotTakenAsConnected) {
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  platform::VirtualNetwork network{loop};
  CommandPort port;
  port.answer = platform::VirtualNetworkPeer::ConnectAnswer::kRefuse;
  network.AddPeer("10.0.0.2", &port);
  test::ScriptedMessageView messages;
  CR770TCPConnect tcp(messages);
  tcp.peerAddress = "10.0.0.2";
  tcp.ConnectToUnit(network.AddHost("10.0.0.1"));
  loop.RunFor(5);
  EXPECT_FALSE(tcp.connected);
  // Two flags are needed, because connected is false both while an attempt is pending and after it
  // was refused.
  EXPECT_TRUE(tcp.connectFailed);
  EXPECT_FALSE(tcp.SendTcpCommand(":01PWD=123456"));
  EXPECT_TRUE(port.received.empty());
}

// The one reading of a discovery reply's fields, for the dialog, its target list and --list.
TEST(DiscoveryReply, FieldsAreReadUpToTheirLengthOrAZeroByte) {
  // Taking a string_view keeps zero bytes inside the text. A plain literal would end at its first
  // zero, so the case with zeros states its length of 15.
  const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  // Fields sit at fixed offsets: the name in bytes 0 to 4, the tag in 6 to 9, the MAC text in 12
  // to 28. The bytes between them are skipped whatever they hold, as the X in the second case
  // shows. A zero ends only its own field: after QV and a zero, the tag is still read from offset
  // 6. Trailing spaces are kept.
  const struct {
    const char* what;
    Bytes reply;
    DiscoveryReplyFields fields;
  } cases[] = {
      {"as a unit sends it",
       bytes("QVLED T001\r\n00-04-A3-10-20-30\r\n"),
       {"QVLED", "T001", "00-04-A3-10-20-30"}},
      {"longer fields are cut",
       bytes("QVLEDXTAG99\n00-04-A3-10-20-30-40"),
       {"QVLED", "TAG9", "00-04-A3-10-20-30"}},
      {"a zero byte ends a field",
       bytes(std::string_view("QV\0ED A\0CD\r\nMAC", 15)),
       {"QV", "A", "MAC"}},
      {"Latin-1 bytes become UTF-8",
       Bytes{'L', 0xE9, 'D', ' ', ' ', ' ', 0xB0},
       {"L\xC3\xA9"
        "D  ",
        "\xC2\xB0", ""}},
      {"nothing past the end is read", bytes("QVL"), {"QVL", "", ""}},
      {"empty", Bytes{}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    const DiscoveryReplyFields fields = ReadDiscoveryReply(c.reply);
    EXPECT_EQ(fields.name, c.fields.name) << c.what;
    EXPECT_EQ(fields.tag, c.fields.tag) << c.what;
    EXPECT_EQ(fields.mac, c.fields.mac) << c.what;
  }
}

}  // namespace
}  // namespace tervane
