// The two media that the BMC presents by itself: an uploaded floppy image and a Web ISO.
#include "tests/Dravena/Storage/LentImage.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Request = MediaBmc::Request;

// A 1.44 MB floppy holds 80 tracks * 2 sides * 18 sectors * 512 bytes = 1474560. An image of just
// this size is accepted; one byte more ends with message 17.
constexpr std::size_t kFloppySize = 1474560;
constexpr std::uint8_t kWebIsoCode = 0x44;

// The host is passed as the header must show it, so an IPv6 address comes with its brackets. The
// 1024 bytes matter to the watched tests: a failingSend of 1024 hits this request but no piece of
// the Web ISO plug-in.
Bytes PlugOutRequest(const std::string& host)
{
    return Padded("GET /cgi-bin/uisopout.cgi?tagid= HTTP/1.1\r\nUser-Agent: \r\nHost: " + host +
                      "\r\nCookie: SID=admin\r\n\r\n",
                  1024);
}

// Linux lists the files that a process has open, and Windows refuses to remove one.
bool RemoveUnlessOpen(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    // Where /proc/self/fd does not exist, the error leaves the iterator at its end, the loop does
    // nothing and the removal alone decides.
    std::error_code ignored;
    // Links in /proc name the resolved file, so the path is resolved as well before comparing.
    // canonical throws for a missing file, hence the path must exist. Sockets and pipes read as
    // text such as "socket:[123]" and match nothing.
    for (const fs::directory_entry& descriptor : fs::directory_iterator("/proc/self/fd", ignored))
        if (fs::read_symlink(descriptor, ignored) == fs::canonical(path))
            return false;
    return fs::remove(path, ignored);
}

class HeldByBmc : public LentImage {
protected:
    // Keeps the base from starting the host, because each test picks its own peer and whether to
    // use TLS. A test must therefore call Start or StartWatched before it plugs anything in.
    void SetUp() override {}

    void Start(const MediaBmc& peer, bool tls = false)
    {
        host.Start(peer, {.tls = tls});
        // Web ISO is not among the entries listed by default, so without this a test could not
        // choose it.
        host.Offer(kWebIsoCode);
    }

    // Over the bridge a test sees each send on device 0's connections, and can make one of them fail.
    void StartWatched()
    {
        // Runs for each new TLS socket. A result of 0 lets the connection go on and 1 refuses it,
        // so refuseConnections affects only sockets made after it is set.
        host.onTlsSocket = [this](int slot, FakeTlsSocket& socket) {
            if (slot != 0)
                return 0;
            socket.type->method(
                "sslWrite", "(I)I",
                [this, link = socket.connection, buffer = socket.writeBuffer](const JavaCall& call) {
                    // A send is picked out by its length alone. One that fails is neither recorded
                    // nor passed on, so the BMC sees nothing of it.
                    const int length = call.ints()[0];
                    if (length == failingSend)
                        return -1;
                    sends.push_back(length);
                    link->current()->send(Slice(buffer->bytes, 0, length));
                    return length;
                });
            return refuseConnections ? 1 : 0;
        };
        Start(bmc, true);
    }

    // Success and failure share the same five messages before the last one, so only the last tells
    // how the mount ended. A Web ISO needs no path.
    void ExpectMountEndsWith(int message, const char* entry, const std::filesystem::path& path = {})
    {
        host.PlugIn(0, entry, path);
        EXPECT_THAT(host.AwaitMessage(0, message), ElementsAre(42, 44, 45, 46, 47, message));
    }

    // Terminate sends too, and the members below go before the host does.
    void TearDown() override { host.Stop(); }

    // Lengths of the sends that went through, in order. They pile up over several mounts until a
    // test clears them.
    std::vector<int> sends;
    // No send has the length -1, so this value lets all of them pass.
    int failingSend = -1;
    bool refuseConnections = false;
};

using UploadIma = HeldByBmc;
using WebIso = HeldByBmc;

TEST_F(UploadIma, SendsTheImageAndTakesItBack)
{
    Start(bmc);
    // The answer trickles in byte by byte, so the library has to gather it over many reads.
    bmc.Tamper(MediaBmc::Answer::MountStatus,
               Mischief{.pieceSize = 1, .delay = std::chrono::milliseconds(2)});
    const Bytes image = RandomBytes(kFloppySize, 1);

    host.PlugIn(2, kUpload, Image("floppy.ima", image));
    EXPECT_THAT(host.AwaitMessage(2, 20), ElementsAre(42, 44, 45, 46, 47, 20));
    EXPECT_THAT(host.AwaitGuiState(2, kGuiInUse), ElementsAre(kGuiInUse));
    EXPECT_TRUE(bmc.Await(Request::Upload) == image);
    EXPECT_EQ(bmc.Await(Request::PlugIn).at(81), 5) << "the device class";

    // A device in use turns the second plug-in away with 43, before the steps 44 to 47.
    host.PlugIn(2, kUpload, folder / "floppy.ima");
    EXPECT_THAT(host.AwaitMessage(2, 43), ElementsAre(42, 43));

    EXPECT_EQ(host.VUSPlugOut(2), 1);
    EXPECT_THAT(host.AwaitMessage(2, 21), ElementsAre(21));
    EXPECT_THAT(host.AwaitGuiState(2, kGuiFile), ElementsAre(kGuiFree, kGuiFile));
    // The second word is the device number: 2 here, and 0 in the test that plugs out device 0.
    EXPECT_EQ(bmc.Await(Request::PlugOut), Hex("0000000D 00000002"));

    // An empty image is no error: the BMC's second upload arrives with no bytes.
    host.Mount(2, kUpload, Image("empty.ima", {}));
    EXPECT_EQ(bmc.Await(Request::Upload, 2), Bytes());
}

TEST_F(UploadIma, GoesInPiecesOfOneKibibyte)
{
    StartWatched();
    const Bytes image = RandomBytes(3000, 1);
    ExpectMountEndsWith(20, kUpload, Image("floppy.ima", image));

    // 3000 bytes make two full pieces and a rest of 3000 - 2 * 1024 = 952.
    EXPECT_THAT(sends, ElementsAre(8, 258, 1024, 1024, 952)) << "after the port query and the plug-in packet";
    EXPECT_EQ(bmc.Await(Request::Upload), image);
}

// Each attempt also shows that the one before left the device free for another.
TEST_F(UploadIma, ThatIsRefusedLeavesNothingOpen)
{
    // The last row repeats the second, so that status 6 too is followed by another attempt.
    const struct {
        std::size_t size;
        std::uint8_t mountStatus;
        Mischief answer;
        int message;
    } cases[] = {{kFloppySize + 1, 0, {}, 17},
                 {2048, 0x99, {}, 22},
                 {2048, 0, {.cutAfter = 12}, 12},
                 {2048, 1, {}, 1},
                 {2048, 2, {}, 2},
                 {2048, 3, {}, 3},
                 {2048, 4, {}, 26},
                 {2048, 5, {}, 33},
                 {2048, 6, {}, 34},
                 {2048, 0x99, {}, 22}};

    Start(bmc);
    for (const auto& [size, mountStatus, answer, message] : cases) {
        SCOPED_TRACE(message);
        bmc.SetMountStatus(mountStatus);
        bmc.Tamper(MediaBmc::Answer::MountStatus, answer);
        const auto path = Image("floppy.ima", Bytes(size));

        ExpectMountEndsWith(message, kUpload, path);
        bmc.AwaitClosed(0);
        EXPECT_TRUE(RemoveUnlessOpen(path));
    }
    // An attempt may still count as an upload of no bytes; what must not arrive is any of the
    // image.
    EXPECT_THAT(bmc.Received(Request::Upload), testing::Each(IsEmpty()));
    EXPECT_THAT(host.GuiStates(0), IsEmpty()) << "the device was shown as free throughout";
}

TEST_F(UploadIma, GivesUpOnABmcThatDoesNotAnswer)
{
    Start(bmc);
    // The handler neither answers nor closes, so the mount ends only if the library itself stops
    // waiting.
    bmc.Tamper(MediaBmc::Answer::MountStatus, [](Peer&, const Bytes&) {});
    ExpectMountEndsWith(12, kUpload, Image("floppy.ima", Bytes(2048)));
    EXPECT_EQ(bmc.Await(Request::Upload), Bytes());
}

TEST_F(UploadIma, ThatCouldNotBeSentOrTakenBackIsNoSuccess)
{
    StartWatched();
    const auto floppy = Image("floppy.ima", Bytes(2048));
    // The port query (8) and the plug-in packet (258) still pass; the first piece of the image is
    // what fails.
    failingSend = 1024;
    ExpectMountEndsWith(12, kUpload, floppy);
    bmc.AwaitClosed(0);

    failingSend = -1;
    ExpectMountEndsWith(20, kUpload, floppy);
    // The failed attempt counts as the first upload, so the good one is the second.
    bmc.Await(Request::Upload, 2);

    refuseConnections = true;
    EXPECT_EQ(host.VUSPlugOut(0), -1) << "the BMC still holds the image";
    EXPECT_THAT(host.AwaitMessage(0, 12), ElementsAre(12));
    EXPECT_THAT(host.AwaitGuiState(0, kGuiFree), ElementsAre(kGuiInUse, kGuiFree));

    refuseConnections = false;
    bmc.Tamper(MediaBmc::Answer::Status, [](Peer& peer, const Bytes&) { peer.close(); });
    EXPECT_EQ(host.VUSPlugOut(0), -1) << "the BMC cannot be asked";
    EXPECT_THAT(host.AwaitMessage(0, 12), ElementsAre(12));

    // Both failed plug-outs have left the medium known to the library, so a third try can still
    // take it out.
    bmc.Behave();
    EXPECT_EQ(host.VUSPlugOut(0), 1);
    EXPECT_THAT(host.AwaitMessage(0, 21), ElementsAre(21));
    EXPECT_EQ(bmc.Await(Request::PlugOut), Hex("0000000D 00000000"));
}

TEST_F(WebIso, IsPluggedInAndOutByTwoRequests)
{
    Start(bmc);
    host.PlugIn(2, kWebIso);
    EXPECT_THAT(host.AwaitMessage(2, 29), ElementsAre(42, 44, 45, 46, 47, 29));

    const std::string request = AsText(bmc.Await(Request::WebIsoPlugIn));
    // The request ends in the 12 random digits, two dashes and a line end: 12 + 4 = 16 characters.
    const std::string random = request.substr(request.size() - 16, 12);
    const std::string boundary = std::string(27, '-') + random;
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), random.npos);
    // Content-Length covers both boundaries and the empty part between them: 117 bytes up to the
    // blank line and 47 for the closing boundary make 164.
    EXPECT_EQ(request,
              "POST /cgi-bin/uisopin.cgi?tagid=3 HTTP/1.1\r\n"
              "Content-Type: multipart/form-data; boundary=" +
                  boundary +
                  "\r\n"
                  "User-Agent: \r\nHost: 127.0.0.1\r\nContent-Length: 164\r\nCookie: SID=admin\r\n\r\n"
                  "--" +
                  boundary +
                  "\r\nContent-Disposition: form-data\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                  boundary + "--\r\n");

    EXPECT_EQ(host.VUSPlugOut(2), 1);
    EXPECT_THAT(host.AwaitMessage(2, 30), ElementsAre(30));
    EXPECT_THAT(host.AwaitGuiState(2, kGuiFree), ElementsAre(kGuiInUse, kGuiFree));
    EXPECT_EQ(bmc.Await(Request::WebIsoPlugOut), PlugOutRequest("127.0.0.1"));
    EXPECT_FALSE(host.Logged(DravenaHost::kUser));

    host.Mount(2, kWebIso);
    // The random digits are drawn anew for each request.
    EXPECT_THAT(AsText(bmc.Await(Request::WebIsoPlugIn, 2)), testing::Not(testing::HasSubstr(random)));
}

TEST_F(WebIso, NamesAnIpv6HostInBrackets)
{
    // This BMC goes at the end of the test body, before TearDown stops the host, so the medium is
    // unmounted within the test.
    MediaBmc overIpv6(4, "::1");
    Start(overIpv6);
    host.Mount(0, kWebIso);
    EXPECT_THAT(AsText(overIpv6.Await(Request::WebIsoPlugIn)), testing::HasSubstr("\r\nHost: [::1]\r\n"));
    host.Unmount(0);
    EXPECT_EQ(overIpv6.Await(Request::WebIsoPlugOut), PlugOutRequest("[::1]"));
}

TEST_F(WebIso, AUserNameThatWouldChangeTheHeadersIsNotSent)
{
    Start(bmc);
    for (const char* user : {"x\r\nHost: elsewhere", "x\ty", "x\x7F"}) {
        host.JASetUNamePwdIPPort(user, "", bmc.address(), bmc.port());
        ExpectMountEndsWith(5, kWebIso);
    }

    // No plug-in got through, so the BMC is told to report a Web ISO; otherwise there would be
    // nothing to plug out.
    bmc.SetStatus(0, MediaBmc::kWebIso);
    EXPECT_EQ(host.VUSPlugOut(0), -1);
    EXPECT_THAT(host.AwaitMessage(0, 5), ElementsAre(5));
    EXPECT_THAT(bmc.Received(Request::WebIsoPlugIn), IsEmpty());
    EXPECT_THAT(bmc.Received(Request::WebIsoPlugOut), IsEmpty());
}

TEST_F(WebIso, TextBehindTheAddressCannotEndTheHeaders)
{
    Start(bmc);
    host.JASetUNamePwdIPPort(DravenaHost::kUser, "", "127.0.0.1 \r\n\r\nGET /other", bmc.port());
    host.Mount(0, kWebIso);
    // The host is cut at the first line break but keeps its trailing space. Content-Length follows
    // directly, which shows that no line was slipped in between.
    EXPECT_THAT(AsText(bmc.Await(Request::WebIsoPlugIn)),
                testing::HasSubstr("\r\nHost: 127.0.0.1 \r\nContent-Length: "));
    host.Unmount(0);
    EXPECT_EQ(bmc.Await(Request::WebIsoPlugOut), PlugOutRequest("127.0.0.1 "));
}

TEST_F(WebIso, ARequestThatCouldNotBeSentIsNoSuccess)
{
    StartWatched();
    // These are the headers, the opening of the part and the closing boundary; each fails once,
    // after the ones before it have gone out.
    for (const int piece : {202, 117, 47}) {
        failingSend = piece;
        ExpectMountEndsWith(12, kWebIso);
    }

    // No piece of the plug-in is this long, so the mount succeeds and the padded plug-out request
    // fails.
    failingSend = 1024;
    sends.clear();
    ExpectMountEndsWith(29, kWebIso);
    EXPECT_THAT(sends, ElementsAre(8, 202, 117, 47)) << "after the port query";
    bmc.Await(Request::WebIsoPlugIn);

    EXPECT_EQ(host.VUSPlugOut(0), -1) << "the BMC still holds the Web ISO";
    EXPECT_THAT(host.AwaitMessage(0, 12), ElementsAre(12));
    EXPECT_THAT(host.AwaitGuiState(0, kGuiFree), ElementsAre(kGuiInUse, kGuiFree));

    refuseConnections = true;
    EXPECT_EQ(host.VUSPlugOut(0), -1);
    // A refused connection gives 16 here, where an uploaded image gives 12. The device is also
    // shown in use once more, though nothing was mounted in between.
    EXPECT_THAT(host.AwaitMessage(0, 16), ElementsAre(16));
    EXPECT_THAT(host.AwaitGuiState(0, kGuiFree), ElementsAre(kGuiInUse, kGuiFree));

    refuseConnections = false;
    failingSend = -1;
    EXPECT_EQ(host.VUSPlugOut(0), 1);
    EXPECT_THAT(host.AwaitMessage(0, 30), ElementsAre(30));
    EXPECT_EQ(bmc.Await(Request::WebIsoPlugOut), PlugOutRequest("127.0.0.1"));
}

TEST_F(HeldByBmc, AMediumThatTheBmcHasDroppedNeedsNoPlugOut)
{
    Start(bmc);
    for (const auto& [entry, arrival] :
         {std::pair{kUpload, Request::Upload}, {kWebIso, Request::WebIsoPlugIn}}) {
        host.Mount(0, entry, Image("floppy.ima", Bytes(512)));
        // Waits for the arrival first, so that the BMC drops a medium it really had.
        bmc.Await(arrival);
        bmc.SetStatus(0, MediaBmc::kFree);
        EXPECT_EQ(host.VUSPlugOut(0), 1);
        EXPECT_THAT(host.AwaitMessage(0, 31), ElementsAre(31));
    }
    EXPECT_THAT(bmc.Received(Request::PlugOut), IsEmpty());
    EXPECT_THAT(bmc.Received(Request::WebIsoPlugOut), IsEmpty());
    // The device can be used again, and this medium is still plugged in when TearDown stops the
    // host.
    host.Mount(0, kWebIso);
}

} // namespace
