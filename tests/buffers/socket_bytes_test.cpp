/*
 * Tests the functions that move bytes between a PLIOVector and an NSPR descriptor, using real TCP,
 * UDP, pipe and file descriptors. The whole-buffer calls report their count in length or offset,
 * while the AtOffset variants treat offset as a cursor to go on from. A scripted NSPR layer on one
 * TCP connection counts I/O calls, cuts output short and injects errors. The fixture builds all
 * descriptors anew for each test. Most tests run a table of lambdas: VectorOver prepares a vector,
 * the case calls one function, and the return value, NSPR error and vector fields are compared
 * with what was expected.
 */
#include <gtest/gtest.h>
#include <prerror.h>
#include <prnetdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/buffers/plSocketBytes.h"

namespace {

// Lets a unique_ptr own a descriptor. For a layered one, PR_Close on the top also takes the layer
// off and closes the socket beneath it.
struct Closer {
  void operator()(PRFileDesc* fd) const {
    if (fd != nullptr) {
      PR_Close(fd);
    }
  }
};
using Descriptor = std::unique_ptr<PRFileDesc, Closer>;

// Generous: only reached when a test is broken, never waited out on success.
const PRIntervalTime kTimeout = PR_SecondsToInterval(5);

// ---- A scripted layer over a real descriptor --------------------------------

// What the layer does on the next calls, and how many I/O calls reached it.
struct LayerScript {
  int calls = 0;                    // recv, send, read and write calls seen
  PRInt32 nextOutputLimit = -1;     // bytes the next send or write passes down; -1: all
  PRErrorCode failReceiveWith = 0;  // when set, every recv fails with this error
  bool failPeerName = false;        // getpeername fails with PR_NOT_CONNECTED_ERROR
};

// Works only on a descriptor whose top layer was pushed by PushScriptedLayer, because that is
// where `secret` is set to a LayerScript.
LayerScript* ScriptOf(PRFileDesc* fd) { return reinterpret_cast<LayerScript*>(fd->secret); }

// The limit serves one call and then switches itself off: with a limit of 3, an amount of 10
// becomes 3 and the next 10 pass through whole. That is how a test gets a short send followed by a
// normal one.
PRInt32 LimitOutput(LayerScript* script, PRInt32 amount) {
  if (script->nextOutputLimit >= 0) {
    amount = std::min(amount, script->nextOutputLimit);
    script->nextOutputLimit = -1;
  }
  return amount;
}

PRInt32 PR_CALLBACK LayerRecv(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags,
                              PRIntervalTime timeout) {
  LayerScript* script = ScriptOf(fd);
  ++script->calls;
  // Fails before the socket below is touched, so waiting data stays there; the call has been
  // counted all the same.
  if (script->failReceiveWith != 0) {
    PR_SetError(script->failReceiveWith, 0);
    return -1;
  }
  // The lower descriptor has to be passed along with its own method; handing down `fd` would give
  // the lower method the wrong private data.
  return fd->lower->methods->recv(fd->lower, buf, amount, flags, timeout);
}

PRInt32 PR_CALLBACK LayerSend(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags,
                              PRIntervalTime timeout) {
  LayerScript* script = ScriptOf(fd);
  ++script->calls;
  return fd->lower->methods->send(fd->lower, buf, LimitOutput(script, amount), flags, timeout);
}

PRInt32 PR_CALLBACK LayerRead(PRFileDesc* fd, void* buf, PRInt32 amount) {
  ++ScriptOf(fd)->calls;
  return fd->lower->methods->read(fd->lower, buf, amount);
}

PRInt32 PR_CALLBACK LayerWrite(PRFileDesc* fd, const void* buf, PRInt32 amount) {
  LayerScript* script = ScriptOf(fd);
  ++script->calls;
  return fd->lower->methods->write(fd->lower, buf, LimitOutput(script, amount));
}

// Not counted in `calls`, so the tests that expect no calls speak of data transfer only and not of
// address lookups.
PRStatus PR_CALLBACK LayerPeerName(PRFileDesc* fd, PRNetAddr* addr) {
  if (ScriptOf(fd)->failPeerName) {
    PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
    return PR_FAILURE;
  }
  return fd->lower->methods->getpeername(fd->lower, addr);
}

const PRIOMethods* LayerMethods() {
  // A layer keeps a pointer to its method table, so the table has to outlive the layers and is
  // built once as a static. It starts from NSPR's default methods, which pass a call on to the
  // layer below, and only the five entries that the script cares about are replaced.
  static const PRIOMethods methods = [] {
    PRIOMethods m = *PR_GetDefaultIOMethods();
    m.recv = LayerRecv;
    m.send = LayerSend;
    m.read = LayerRead;
    m.write = LayerWrite;
    m.getpeername = LayerPeerName;
    return m;
  }();
  return &methods;
}

// Pushes the scripted layer on top of fd; fd then is the layered descriptor.
bool PushScriptedLayer(PRFileDesc* fd, LayerScript* script) {
  // PR_GetUniqueIdentity registers a new identity on each call, so the result is kept for the
  // whole process.
  static const PRDescIdentity identity = PR_GetUniqueIdentity("socket-bytes-script");
  PRFileDesc* layer = PR_CreateIOLayerStub(identity, LayerMethods());
  if (layer == nullptr) {
    return false;
  }
  // Must come before the push. Pushing at the top swaps the contents of the two descriptors so
  // that the caller's pointer stays valid; afterwards `layer` stands for the socket below, and
  // setting its secret would damage that.
  layer->secret = reinterpret_cast<PRFilePrivate*>(script);
  if (PR_PushIOLayer(fd, PR_TOP_IO_LAYER, layer) != PR_SUCCESS) {
    // A failed push leaves the stub with this function, so it has to be destroyed here.
    layer->dtor(layer);
    return false;
  }
  return true;
}

// ---- Helpers ---------------------------------------------------------------

PRNetAddr Loopback() {
  // Port 0 lets the system choose a free port at bind time, so parallel runs do not collide. The
  // real port has to be read back with PR_GetSockName.
  PRNetAddr address{};
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &address);
  return address;
}

// Addresses are compared as text because the union has bytes that an IPv4 address does not use.
// The port is stored in network order and must be converted first.
std::string AddressText(const PRNetAddr& address) {
  char host[64] = {};
  if (PR_NetAddrToString(&address, host, sizeof host) != PR_SUCCESS) {
    return "<unprintable>";
  }
  return std::string(host) + ":" + std::to_string(PR_ntohs(address.inet.port));
}

// The local address of one end of a TCP connection is the peer address seen from the other end,
// which gives tests an independent value to compare with.
std::string LocalAddressOf(PRFileDesc* fd) {
  PRNetAddr address{};
  if (PR_GetSockName(fd, &address) != PR_SUCCESS) {
    return "<no name>";
  }
  return AddressText(address);
}

// A vector over storage, which holds `capacity` bytes starting with `data`.
PLIOVector VectorOver(std::vector<PRUint8>* storage, const std::string& data, PRInt32 capacity,
                      PRInt32 offset = 0) {
  // `data` must fit into `capacity`, as the copy below does not check. The vector points into
  // `storage`, so filling the same storage again invalidates the contents of a vector made from it
  // earlier.
  storage->assign(static_cast<size_t>(capacity), 0);
  std::copy(data.begin(), data.end(), storage->begin());
  // Filled by position: error, buffer, capacity, length, offset.
  return PLIOVector{0, storage->data(), capacity, static_cast<PRInt32>(data.size()), offset};
}

// Turns all five fields into one string, so that a single comparison shows whether a call changed
// the vector. The bytes in the buffer are not part of it. The casts matter: an error of type
// PRUint8 would print as a character and the buffer pointer as text.
std::string Describe(const PLIOVector& v) {
  std::ostringstream out;
  out << "error=" << int{v.error} << " buffer=" << static_cast<const void*>(v.buffer)
      << " capacity=" << v.capacity << " length=" << v.length << " offset=" << v.offset;
  return out.str();
}

// Takes the bytes from the start up to length and ignores offset. Use it only after a successful
// call, since a length of -1 would turn into a huge size.
std::string DataOf(const PLIOVector& v) {
  return std::string(reinterpret_cast<const char*>(v.buffer), static_cast<size_t>(v.length));
}

// Test-side reading, independent of the functions under test.
std::string ReceiveExactly(PRFileDesc* fd, size_t count) {
  std::string received;
  char chunk[64];
  while (received.size() < count) {
    // Asks for no more than is still missing, so bytes that belong to a later check stay in the
    // socket.
    const PRInt32 want = static_cast<PRInt32>(std::min(sizeof chunk, count - received.size()));
    const PRInt32 got = PR_Recv(fd, chunk, want, 0, kTimeout);
    // End of stream, an error or a timeout ends the loop with a short result, so the caller's
    // comparison fails instead of the test hanging.
    if (got <= 0) {
      break;
    }
    received.append(chunk, static_cast<size_t>(got));
  }
  return received;
}

// ---- Fixture: one of each kind of descriptor, all real --------------------

class SocketBytesTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes gtest skip the test body, so the tests can use the descriptors
  // without checking them again.
  void SetUp() override {
    ASSERT_TRUE(ConnectTcpPair(&client_, &server_));
    ASSERT_TRUE(ConnectTcpPair(&layered_, &layeredPeer_));
    // Pushed only once the connection stands, so setting it up does not pass through the layer and
    // the call count starts at 0.
    ASSERT_TRUE(PushScriptedLayer(layered_.get(), &script_));
    ASSERT_EQ(PR_GetDescType(layered_.get()), PR_DESC_LAYERED);

    ASSERT_TRUE(BindUdp(&udpA_, &udpAAddress_));
    ASSERT_TRUE(BindUdp(&udpB_, &udpBAddress_));

    PRFileDesc* readEnd = nullptr;
    PRFileDesc* writeEnd = nullptr;
    ASSERT_EQ(PR_CreatePipe(&readEnd, &writeEnd), PR_SUCCESS);
    pipeRead_.reset(readEnd);
    pipeWrite_.reset(writeEnd);

    std::string pattern = ::testing::TempDir() + "socket_bytes_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable string. Each test gets a
    // directory of its own.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/data.bin";
    // The writer creates the file and must be opened first, or opening the reader would fail. Two
    // separate opens have separate positions: the reader starts at byte 0 however much has been
    // written.
    fileWriter_.reset(PR_Open(path_.c_str(), PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE, 0600));
    ASSERT_NE(fileWriter_, nullptr);
    fileReader_.reset(PR_Open(path_.c_str(), PR_RDONLY, 0));
    ASSERT_NE(fileReader_, nullptr);
    ASSERT_EQ(PR_GetDescType(fileReader_.get()), PR_DESC_FILE);
    ASSERT_EQ(PR_GetDescType(pipeRead_.get()), PR_DESC_PIPE);
  }

  void TearDown() override {
    fileWriter_.reset();
    fileReader_.reset();
    // gtest runs TearDown even when SetUp stopped halfway, so the paths may still be empty. The
    // file has to go before the directory, because rmdir removes only an empty one.
    if (!path_.empty()) {
      PR_Delete(path_.c_str());
    }
    if (!directory_.empty()) {
      rmdir(directory_.c_str());
    }
  }

  static bool ConnectTcpPair(Descriptor* client, Descriptor* server) {
    Descriptor listener(PR_NewTCPSocket());
    PRNetAddr address = Loopback();
    // PR_GetSockName overwrites `address` with the port that the system chose, and the connect
    // below needs that port.
    if (!listener || PR_Bind(listener.get(), &address) != PR_SUCCESS ||
        PR_Listen(listener.get(), 1) != PR_SUCCESS ||
        PR_GetSockName(listener.get(), &address) != PR_SUCCESS) {
      return false;
    }
    client->reset(PR_NewTCPSocket());
    // Connecting before anyone accepts works in a single thread, since the system completes the
    // handshake into the listen queue. The listener closes on return without affecting the
    // accepted socket.
    if (!*client || PR_Connect(client->get(), &address, kTimeout) != PR_SUCCESS) {
      return false;
    }
    PRNetAddr peer{};
    server->reset(PR_Accept(listener.get(), &peer, kTimeout));
    return *server != nullptr;
  }

  // `address` is set to loopback with port 0 and comes back with the real port, ready to be used
  // as a destination or as the expected sender.
  static bool BindUdp(Descriptor* socket, PRNetAddr* address) {
    socket->reset(PR_NewUDPSocket());
    *address = Loopback();
    return *socket && PR_Bind(socket->get(), address) == PR_SUCCESS &&
           PR_GetSockName(socket->get(), address) == PR_SUCCESS;
  }

  LayerScript script_;                // outlives layered_, whose layer points at it
  Descriptor client_, server_;        // a plain TCP connection
  Descriptor layered_, layeredPeer_;  // a TCP connection, layered_ under script_
  Descriptor udpA_, udpB_;
  PRNetAddr udpAAddress_{}, udpBAddress_{};
  Descriptor pipeRead_, pipeWrite_;
  Descriptor fileWriter_, fileReader_;  // the same file, opened twice
  std::string directory_, path_;
  // Scratch space for one vector at a time. A test that needs an input and an output vector at
  // once must give the second its own storage.
  std::vector<PRUint8> storage_;
};

using VectorCall = std::function<PRInt32(PLIOVector*)>;

// ---- Every function works on the kinds it accepts -------------------------

TEST_F(SocketBytesTest, AcceptedKindsMoveTheBytes) {
  struct Case {
    const char* name;
    bool cursor;  // the AtOffset variants on both sides
    VectorCall out;
    VectorCall in;
  };
  PRNetAddr from{};
  // The cursor form of send wants an address even on a stream, where it has no effect, whereas the
  // whole-buffer form takes null there.
  PRNetAddr anyAddress = Loopback();  // streams ignore it
  // The layered descriptor is accepted by both families, send/receive and read/write, while a
  // plain TCP or UDP socket takes only the first and a pipe or file only the second.
  const std::vector<Case> cases = {
      {"tcp send/receive", false,
       [&](PLIOVector* v) { return PL_SendBytes(client_.get(), nullptr, v, kTimeout); },
       [&](PLIOVector* v) { return PL_ReceiveBytes(server_.get(), nullptr, v, kTimeout); }},
      {"tcp send/receive at offset", true,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(client_.get(), &anyAddress, v, kTimeout); },
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(server_.get(), nullptr, v, kTimeout); }},
      {"udp send/receive", false,
       [&](PLIOVector* v) { return PL_SendBytes(udpA_.get(), &udpBAddress_, v, kTimeout); },
       [&](PLIOVector* v) { return PL_ReceiveBytes(udpB_.get(), &from, v, kTimeout); }},
      {"udp send/receive at offset", true,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(udpA_.get(), &udpBAddress_, v, kTimeout); },
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(udpB_.get(), &from, v, kTimeout); }},
      {"pipe write/read", false, [&](PLIOVector* v) { return PL_WriteBytes(pipeWrite_.get(), v); },
       [&](PLIOVector* v) { return PL_ReadBytes(pipeRead_.get(), v); }},
      {"pipe write/read at offset", true,
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(pipeWrite_.get(), v); },
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(pipeRead_.get(), v); }},
      {"file write/read", false, [&](PLIOVector* v) { return PL_WriteBytes(fileWriter_.get(), v); },
       [&](PLIOVector* v) { return PL_ReadBytes(fileReader_.get(), v); }},
      {"file write/read at offset", true,
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(fileWriter_.get(), v); },
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(fileReader_.get(), v); }},
      {"layered write, tcp receive", false,
       [&](PLIOVector* v) { return PL_WriteBytes(layered_.get(), v); },
       [&](PLIOVector* v) { return PL_ReceiveBytes(layeredPeer_.get(), nullptr, v, kTimeout); }},
      {"layered send at offset, tcp receive at offset", true,
       [&](PLIOVector* v) {
         return PL_SendBytesAtOffset(layered_.get(), &anyAddress, v, kTimeout);
       },
       [&](PLIOVector* v) {
         return PL_ReceiveBytesAtOffset(layeredPeer_.get(), nullptr, v, kTimeout);
       }},
      {"tcp send, layered read", false,
       [&](PLIOVector* v) { return PL_SendBytes(layeredPeer_.get(), nullptr, v, kTimeout); },
       [&](PLIOVector* v) { return PL_ReadBytes(layered_.get(), v); }},
      {"tcp send, layered receive at offset", true,
       [&](PLIOVector* v) {
         return PL_SendBytesAtOffset(layeredPeer_.get(), &anyAddress, v, kTimeout);
       },
       [&](PLIOVector* v) {
         return PL_ReceiveBytesAtOffset(layered_.get(), nullptr, v, kTimeout);
       }},
  };
  // Cases share descriptors, so each must take out exactly what it put in. The second file case,
  // for example, writes and reads from byte 5 on, where the first one stopped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cursor variants send from offset 2 and receive behind 3 unread bytes.
    std::vector<PRUint8> outStorage;
    PLIOVector out =
        c.cursor ? VectorOver(&outStorage, "--hello", 16, 2) : VectorOver(&outStorage, "hello", 16);
    std::vector<PRUint8> inStorage;
    // The cursor is placed at the end of "abc", so the new bytes land behind them and nothing
    // unread is overwritten.
    PLIOVector in =
        c.cursor ? VectorOver(&inStorage, "abc", 16, 3) : VectorOver(&inStorage, "", 16);

    ASSERT_EQ(c.out(&out), 0);
    // Both forms end with offset at length when all was sent: the whole-buffer call stores the
    // count 5, and the cursor call moves from 2 to 7.
    EXPECT_EQ(out.offset, out.length);
    EXPECT_EQ(out.length, c.cursor ? 7 : 5);

    ASSERT_EQ(c.in(&in), 0);
    EXPECT_EQ(DataOf(in), c.cursor ? "abchello" : "hello");
    // A receive leaves offset alone. In the cursor form it still marks the first new byte, so the
    // caller can go on reading from there.
    EXPECT_EQ(in.offset, c.cursor ? 3 : 0);
  }
}

TEST_F(SocketBytesTest, UdpReceiveReportsTheSender) {
  for (const bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "at offset" : "whole buffer");
    PLIOVector out = VectorOver(&storage_, "ping", 16);
    // udpA_ was bound in SetUp, so the source address of this datagram is known and can be
    // compared with the one reported.
    ASSERT_EQ(PL_SendBytes(udpA_.get(), &udpBAddress_, &out, kTimeout), 0);

    std::vector<PRUint8> inStorage;
    PLIOVector in = VectorOver(&inStorage, "", 16);
    PRNetAddr from{};
    ASSERT_EQ(cursor ? PL_ReceiveBytesAtOffset(udpB_.get(), &from, &in, kTimeout)
                     : PL_ReceiveBytes(udpB_.get(), &from, &in, kTimeout),
              0);
    EXPECT_EQ(DataOf(in), "ping");
    EXPECT_EQ(AddressText(from), AddressText(udpAAddress_));
  }
}

// ---- Refused kinds ----------------------------------------------------------

TEST_F(SocketBytesTest, RefusedKindsSetOperationNotSupported) {
  struct Case {
    const char* name;
    VectorCall call;
  };
  PRNetAddr address = Loopback();
  // The vectors and the other arguments would be acceptable elsewhere, so the kind of descriptor
  // is the only ground for refusal. Both the plain and the cursor form are listed, as each has to
  // make the check.
  const std::vector<Case> cases = {
      {"read on tcp", [&](PLIOVector* v) { return PL_ReadBytes(client_.get(), v); }},
      {"read at offset on tcp",
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(client_.get(), v); }},
      {"write on tcp", [&](PLIOVector* v) { return PL_WriteBytes(client_.get(), v); }},
      {"write at offset on tcp",
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(client_.get(), v); }},
      {"read on udp", [&](PLIOVector* v) { return PL_ReadBytes(udpA_.get(), v); }},
      {"read at offset on udp",
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(udpA_.get(), v); }},
      {"write on udp", [&](PLIOVector* v) { return PL_WriteBytes(udpA_.get(), v); }},
      {"write at offset on udp",
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(udpA_.get(), v); }},
      {"receive on file",
       [&](PLIOVector* v) { return PL_ReceiveBytes(fileReader_.get(), &address, v, kTimeout); }},
      {"receive at offset on file",
       [&](PLIOVector* v) {
         return PL_ReceiveBytesAtOffset(fileReader_.get(), &address, v, kTimeout);
       }},
      {"send on file",
       [&](PLIOVector* v) { return PL_SendBytes(fileWriter_.get(), &address, v, kTimeout); }},
      {"send at offset on file",
       [&](PLIOVector* v) {
         return PL_SendBytesAtOffset(fileWriter_.get(), &address, v, kTimeout);
       }},
      {"receive on pipe",
       [&](PLIOVector* v) { return PL_ReceiveBytes(pipeRead_.get(), nullptr, v, kTimeout); }},
      {"receive at offset on pipe",
       [&](PLIOVector* v) {
         return PL_ReceiveBytesAtOffset(pipeRead_.get(), nullptr, v, kTimeout);
       }},
      {"send on pipe",
       [&](PLIOVector* v) { return PL_SendBytes(pipeWrite_.get(), nullptr, v, kTimeout); }},
      {"send at offset on pipe",
       [&](PLIOVector* v) {
         return PL_SendBytesAtOffset(pipeWrite_.get(), &address, v, kTimeout);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLIOVector v = VectorOver(&storage_, "data", 8);
    const std::string before = Describe(v);
    // Clears the thread's last error, so the code found afterwards must come from the call under
    // test.
    PR_SetError(0, 0);
    EXPECT_EQ(c.call(&v), -1);
    EXPECT_EQ(PR_GetError(), PR_OPERATION_NOT_SUPPORTED_ERROR);
    EXPECT_EQ(PR_GetOSError(), 0);
    EXPECT_EQ(Describe(v), before);
  }
  // The refused sends wrote nothing to the file on the way.
  std::vector<PRUint8> probe;
  // The reader is still at the start of the file, so a single byte written by a refused send would
  // turn up here as a length above 0.
  PLIOVector readBack = VectorOver(&probe, "", 8);
  ASSERT_EQ(PL_ReadBytes(fileReader_.get(), &readBack), 0);
  EXPECT_EQ(readBack.length, 0);
}

// ---- Arguments answered without any NSPR call --------------------------------

TEST_F(SocketBytesTest, InvalidArgumentsFailWithoutCallOrError) {
  struct Case {
    const char* name;
    std::string data;
    PRInt32 capacity;
    PRInt32 offset;
    std::function<void(PLIOVector*)> spoil;  // breaks one field of the vector
    VectorCall call;
  };
  // Its method pointer is null, so even asking for its kind or making a call through it would
  // crash; a function has to look at the table first.
  PRFileDesc bare{};  // a descriptor without a method table
  PRNetAddr address = Loopback();
  // Most cases use the layered descriptor because its script counts the calls, so a call made
  // despite the bad argument is noticed.
  PRFileDesc* layered = layered_.get();
  const auto keep = [](PLIOVector*) {};
  const auto noBuffer = [](PLIOVector* v) { v->buffer = nullptr; };
  // Limits differ between the forms. A null buffer with data fails in a whole-buffer send, but
  // counts as nothing to send at the cursor, which is why that case belongs to the next test. An
  // offset beyond length is an error for output, while an offset equal to length is merely the end
  // of the data.
  const std::vector<Case> cases = {
      {"receive, null descriptor", "", 8, 0, keep,
       [&](PLIOVector* v) { return PL_ReceiveBytes(nullptr, nullptr, v, kTimeout); }},
      {"receive, no method table", "", 8, 0, keep,
       [&](PLIOVector* v) { return PL_ReceiveBytes(&bare, nullptr, v, kTimeout); }},
      {"receive, null buffer", "", 8, 0, noBuffer,
       [&](PLIOVector* v) { return PL_ReceiveBytes(layered, nullptr, v, kTimeout); }},
      {"receive, capacity 0", "", 0, 0, keep,
       [&](PLIOVector* v) { return PL_ReceiveBytes(layered, nullptr, v, kTimeout); }},
      {"receive, negative capacity", "", 8, 0, [](PLIOVector* v) { v->capacity = -8; },
       [&](PLIOVector* v) { return PL_ReceiveBytes(layered, nullptr, v, kTimeout); }},
      {"receive at offset, null buffer", "", 8, 0, noBuffer,
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(layered, nullptr, v, kTimeout); }},
      {"receive at offset, negative offset", "", 8, -2, keep,
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(layered, nullptr, v, kTimeout); }},
      {"send, no method table", "data", 8, 0, keep,
       [&](PLIOVector* v) { return PL_SendBytes(&bare, nullptr, v, kTimeout); }},
      {"send, negative length", "data", 8, 0, [](PLIOVector* v) { v->length = -4; },
       [&](PLIOVector* v) { return PL_SendBytes(layered, nullptr, v, kTimeout); }},
      {"send at offset, null address on a stream", "data", 8, 0, keep,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered, nullptr, v, kTimeout); }},
      {"send at offset, null address on tcp", "data", 8, 0, keep,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(client_.get(), nullptr, v, kTimeout); }},
      {"send at offset, negative offset", "data", 8, -1, keep,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered, &address, v, kTimeout); }},
      {"read, null vector", "", 8, 0, keep,
       [&](PLIOVector*) { return PL_ReadBytes(layered, nullptr); }},
      {"read at offset, capacity 0", "", 0, 0, keep,
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(layered, v); }},
      {"write, null descriptor", "data", 8, 0, keep,
       [&](PLIOVector* v) { return PL_WriteBytes(nullptr, v); }},
      {"write at offset, null vector", "data", 8, 0, keep,
       [&](PLIOVector*) { return PL_WriteBytesAtOffset(layered, nullptr); }},
      // A cursor past the end of the data: the vector is out of order, so
      // nothing is sent and the caller hears of it.
      {"send at offset, offset beyond length", "data", 8, 5, keep,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered, &address, v, kTimeout); }},
      {"write at offset, offset beyond length", "data", 8, 6, keep,
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(layered, v); }},
      // A length beyond the capacity would hand NSPR the memory after the buffer.
      {"send, length beyond capacity", "data", 8, 0, [](PLIOVector* v) { v->length = 64; },
       [&](PLIOVector* v) { return PL_SendBytes(layered, nullptr, v, kTimeout); }},
      {"send, null buffer with data", "data", 8, 0, noBuffer,
       [&](PLIOVector* v) { return PL_SendBytes(layered, nullptr, v, kTimeout); }},
      {"write, length beyond capacity", "data", 8, 0, [](PLIOVector* v) { v->length = 64; },
       [&](PLIOVector* v) { return PL_WriteBytes(layered, v); }},
      {"send at offset, length beyond capacity", "data", 8, 2,
       [](PLIOVector* v) { v->length = 64; },
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered, &address, v, kTimeout); }},
      {"write at offset, length beyond capacity", "data", 8, 2,
       [](PLIOVector* v) { v->length = 64; },
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(layered, v); }},
      {"udp send, null address", "data", 8, 0, keep,
       [&](PLIOVector* v) { return PL_SendBytes(udpA_.get(), nullptr, v, kTimeout); }},
      {"udp receive, null address", "", 8, 0, keep,
       [&](PLIOVector* v) { return PL_ReceiveBytes(udpB_.get(), nullptr, v, kTimeout); }},
      {"udp receive at offset, null address", "", 8, 0, keep,
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(udpB_.get(), nullptr, v, kTimeout); }},
  };
  // A datagram waits at udpB_: a receive that made its call would take it.
  PLIOVector datagram = VectorOver(&storage_, "waiting", 8);
  ASSERT_EQ(PL_SendBytes(udpA_.get(), &udpBAddress_, &datagram, kTimeout), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PRUint8> storage;
    PLIOVector v = VectorOver(&storage, c.data, c.capacity, c.offset);
    // Applied after the vector is built, because VectorOver needs a real capacity and buffer; a
    // capacity of -8 could not be allocated.
    c.spoil(&v);
    const std::string before = Describe(v);
    const int callsBefore = script_.calls;
    PR_SetError(0, 0);
    EXPECT_EQ(c.call(&v), -1);
    // The error stays 0, which distinguishes a bad argument from a refused kind or a failed NSPR
    // call, both of which leave a code behind.
    EXPECT_EQ(PR_GetError(), 0);
    EXPECT_EQ(Describe(v), before);
    EXPECT_EQ(script_.calls, callsBefore);
  }

  std::vector<PRUint8> inStorage;
  PLIOVector in = VectorOver(&inStorage, "", 16);
  PRNetAddr from{};
  // Receiving "waiting" now proves that the UDP cases with a null address took nothing from the
  // queue, something the layer's counter could not show for a plain socket.
  ASSERT_EQ(PL_ReceiveBytes(udpB_.get(), &from, &in, kTimeout), 0);
  EXPECT_EQ(DataOf(in), "waiting");
}

TEST_F(SocketBytesTest, NothingToMoveAnswersZeroWithoutCall) {
  struct Case {
    const char* name;
    std::string data;
    PRInt32 capacity;
    PRInt32 offset;
    bool nullBuffer;
    VectorCall call;
  };
  PRNetAddr address = Loopback();
  PRFileDesc* layered = layered_.get();
  // Input is done when offset has reached capacity, output when it has reached length. For input
  // an offset beyond the end counts as full as well: 6 in a buffer of 4 answers 0, whereas output
  // with an offset beyond length fails.
  const std::vector<Case> cases = {
      {"receive at offset == capacity", "12345678", 8, 8, false,
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(layered, &address, v, kTimeout); }},
      {"receive at offset > capacity", "1234", 4, 6, false,
       [&](PLIOVector* v) { return PL_ReceiveBytesAtOffset(layered, &address, v, kTimeout); }},
      {"read at offset == capacity", "12345678", 8, 8, false,
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(layered, v); }},
      {"send at offset == length", "data", 8, 4, false,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered, &address, v, kTimeout); }},
      {"send at offset, null buffer", "data", 8, 0, true,
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered, &address, v, kTimeout); }},
      {"write at offset == length", "data", 8, 4, false,
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(layered, v); }},
      {"write at offset, null buffer", "data", 8, 0, true,
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(layered, v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PRUint8> storage;
    PLIOVector v = VectorOver(&storage, c.data, c.capacity, c.offset);
    if (c.nullBuffer) {
      v.buffer = nullptr;
    }
    const std::string before = Describe(v);
    PR_SetError(0, 0);
    // A full buffer gives the same answer as the end of a stream, 0 with length unchanged, so a
    // caller of the cursor form must check for room before taking it as the end.
    EXPECT_EQ(c.call(&v), 0);
    EXPECT_EQ(PR_GetError(), 0);
    EXPECT_EQ(Describe(v), before);
    // The count can be compared with 0 directly, as the fixture is new and none of the cases makes
    // a call.
    EXPECT_EQ(script_.calls, 0);
  }
}

// ---- Partial output continued by the cursor -------------------------------

TEST_F(SocketBytesTest, CursorContinuesAShortSend) {
  struct Case {
    const char* name;
    VectorCall call;
  };
  PRNetAddr address = Loopback();
  const std::vector<Case> cases = {
      {"send at offset",
       [&](PLIOVector* v) { return PL_SendBytesAtOffset(layered_.get(), &address, v, kTimeout); }},
      {"write at offset", [&](PLIOVector* v) { return PL_WriteBytesAtOffset(layered_.get(), v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLIOVector v = VectorOver(&storage_, "0123456789", 16);
    // Only the first of the three calls below is cut short, since the limit clears itself once it
    // is used.
    script_.nextOutputLimit = 3;
    script_.calls = 0;

    ASSERT_EQ(c.call(&v), 0);
    EXPECT_EQ(v.offset, 3);
    EXPECT_EQ(v.length, 10);

    // The same call simply repeated goes on at byte 3 and sends the other 7, so a caller can loop
    // until offset equals length.
    ASSERT_EQ(c.call(&v), 0);
    EXPECT_EQ(v.offset, 10);
    EXPECT_EQ(v.length, 10);

    // With no data left the answer is 0 and the descriptor is not touched, hence a count of 2
    // after three calls.
    EXPECT_EQ(c.call(&v), 0);
    EXPECT_EQ(script_.calls, 2);
    // Checks that the pieces join up without a gap or a repeat, and also empties the connection
    // for the next case.
    EXPECT_EQ(ReceiveExactly(layeredPeer_.get(), 10), "0123456789");
  }
}

TEST_F(SocketBytesTest, WholeBufferSendReportsAShortSendInOffset) {
  PLIOVector v = VectorOver(&storage_, "0123456789", 16);
  script_.nextOutputLimit = 3;
  // A short send counts as success and is not retried inside: one call, result 0. The caller must
  // compare offset with length, 3 against 10 here, and can send the rest with the cursor form.
  ASSERT_EQ(PL_SendBytes(layered_.get(), nullptr, &v, kTimeout), 0);
  EXPECT_EQ(v.offset, 3);
  EXPECT_EQ(v.length, 10);
  EXPECT_EQ(script_.calls, 1);
  EXPECT_EQ(ReceiveExactly(layeredPeer_.get(), 3), "012");
}

// ---- Stream receive and the peer's address --------------------------------

TEST_F(SocketBytesTest, StreamReceiveFillsPeerAddressEvenAtEndOfStream) {
  const std::string clientAddress = LocalAddressOf(client_.get());
  // Closes only the sending direction. The server then reads an end of stream, while the
  // connection still exists and its peer address can be looked up.
  ASSERT_EQ(PR_Shutdown(client_.get(), PR_SHUTDOWN_SEND), PR_SUCCESS);

  for (const bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "at offset" : "whole buffer");
    // The offset of 2 tells the forms apart: the whole-buffer call sets length to the 0 bytes
    // received, and the cursor call keeps the 2 bytes already there. Neither moves offset.
    PLIOVector v = VectorOver(&storage_, "ab", 8, 2);
    PRNetAddr address{};
    ASSERT_EQ(cursor ? PL_ReceiveBytesAtOffset(server_.get(), &address, &v, kTimeout)
                     : PL_ReceiveBytes(server_.get(), &address, &v, kTimeout),
              0);
    EXPECT_EQ(v.length, cursor ? 2 : 0);
    EXPECT_EQ(v.offset, 2);
    EXPECT_EQ(AddressText(address), clientAddress);
  }
}

TEST_F(SocketBytesTest, PeerAddressStepKeepsTheReceiveError) {
  script_.failReceiveWith = PR_CONNECT_RESET_ERROR;
  // The address lookup fails too, with a different code. The caller has to see the reason why the
  // receive failed, so the lookup must not replace the earlier error.
  script_.failPeerName = true;
  PLIOVector v = VectorOver(&storage_, "", 8);
  PRNetAddr address{};
  PR_SetError(0, 0);
  EXPECT_EQ(PL_ReceiveBytes(layered_.get(), &address, &v, kTimeout), -1);
  EXPECT_EQ(PR_GetError(), PR_CONNECT_RESET_ERROR);
}

// ---- Failed NSPR calls ------------------------------------------------------

TEST_F(SocketBytesTest, FailedCallMarksWholeBufferAndSparesCursorVector) {
  // Names the field in which a whole-buffer call stores its count, and so the one that takes -1 on
  // failure: length for input, offset for output.
  enum class Field { kLength, kOffset, kNone };
  struct Case {
    const char* name;
    Field poisoned;  // the field that holds -1 afterwards; kNone: unchanged vector
    VectorCall call;
  };
  // Never connected, so a send on it fails in the system and not in the argument checks, which it
  // passes.
  Descriptor unconnected(PR_NewTCPSocket());
  ASSERT_NE(unconnected, nullptr);
  PRNetAddr address = Loopback();
  // Nothing is pending on server_, so a receive that may not wait fails.
  const std::vector<Case> cases = {
      {"receive with nothing pending", Field::kLength,
       [&](PLIOVector* v) {
         // The wait has to be zero here; with kTimeout the case would sit out the full interval
         // before it failed.
         return PL_ReceiveBytes(server_.get(), &address, v, PR_INTERVAL_NO_WAIT);
       }},
      {"send on an unconnected socket", Field::kOffset,
       [&](PLIOVector* v) { return PL_SendBytes(unconnected.get(), nullptr, v, kTimeout); }},
      {"read from a write-only file", Field::kLength,
       [&](PLIOVector* v) { return PL_ReadBytes(fileWriter_.get(), v); }},
      {"write to a read-only file", Field::kOffset,
       [&](PLIOVector* v) { return PL_WriteBytes(fileReader_.get(), v); }},
      {"receive at offset with nothing pending", Field::kNone,
       [&](PLIOVector* v) {
         return PL_ReceiveBytesAtOffset(server_.get(), &address, v, PR_INTERVAL_NO_WAIT);
       }},
      {"send at offset on an unconnected socket", Field::kNone,
       [&](PLIOVector* v) {
         return PL_SendBytesAtOffset(unconnected.get(), &address, v, kTimeout);
       }},
      {"read at offset from a write-only file", Field::kNone,
       [&](PLIOVector* v) { return PL_ReadBytesAtOffset(fileWriter_.get(), v); }},
      {"write at offset to a read-only file", Field::kNone,
       [&](PLIOVector* v) { return PL_WriteBytesAtOffset(fileReader_.get(), v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Length 4 and offset 1 differ from each other and from -1, so a wrong field being marked, or
    // a cursor vector being touched, shows in the comparison.
    PLIOVector v = VectorOver(&storage_, "data", 8, 1);
    PLIOVector expected = v;
    if (c.poisoned == Field::kLength) {
      expected.length = -1;
    } else if (c.poisoned == Field::kOffset) {
      // The cursor forms reach neither branch and expect the copy as it is: their offset still
      // says how far the transfer got, so a caller can try again with the same vector.
      expected.offset = -1;
    }
    PR_SetError(0, 0);
    EXPECT_EQ(c.call(&v), -1);
    // The exact code depends on the system, so it is only required that there is one and that it
    // is not the code for a refused kind.
    EXPECT_NE(PR_GetError(), 0);
    EXPECT_NE(PR_GetError(), PR_OPERATION_NOT_SUPPORTED_ERROR);
    EXPECT_EQ(Describe(v), Describe(expected));
  }
}

// ---- Receiving at the cursor ------------------------------------------------

TEST_F(SocketBytesTest, ReceiveAtOffsetAppendsAndNeverClaimsPastCapacity) {
  // The intended use: the cursor sits at the end of the data.
  PLIOVector out = VectorOver(&storage_, "wxyz", 8);
  // A whole-buffer send starts at byte 0 whatever offset says, so `out` can be sent a second time
  // below although its offset is 4 by then.
  ASSERT_EQ(PL_SendBytes(client_.get(), nullptr, &out, kTimeout), 0);
  std::vector<PRUint8> inStorage;
  // Capacity 6 less offset 2 leaves room for exactly the 4 bytes of "wxyz".
  PLIOVector in = VectorOver(&inStorage, "ab", 6, 2);
  ASSERT_EQ(PL_ReceiveBytesAtOffset(server_.get(), nullptr, &in, kTimeout), 0);
  EXPECT_EQ(DataOf(in), "abwxyz");
  EXPECT_EQ(in.offset, 2);

  // Receiving while unread data remains overwrites it; `length` stops at the
  // buffer's end instead of claiming bytes that are not there.
  ASSERT_EQ(PL_SendBytes(client_.get(), nullptr, &out, kTimeout), 0);
  // Room is now 6 - 3 = 3 bytes, so "wxy" replaces the last three bytes of "abwxyz" and 'z' stays
  // in the connection. With 6 bytes of data before the call, adding 3 to length would give 9,
  // beyond the buffer.
  in.offset = 3;  // "bwxyz" is still unread
  ASSERT_EQ(PL_ReceiveBytesAtOffset(server_.get(), nullptr, &in, kTimeout), 0);
  EXPECT_EQ(in.length, in.capacity);
  EXPECT_EQ(DataOf(in), "abwwxy");
}

}  // namespace
