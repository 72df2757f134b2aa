import demo.Console;
import demo.Login;
import demo.Media;
import demo.StandIn;
import java.io.BufferedReader;
import java.io.EOFException;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Scanner;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import velnor.ssl.BridgeCalls;
import velnor.ssl.SSLSocketClient;
import velnor.ssl.WatchedClient;
import velnor.telmir.jni.RMConnection;
import velnor.telmir.ui.RemoteVideo;

/** Both libraries in a real JVM, through the classes in examples/. The argument names the test. */
class EndToEnd {
    private static final int PATIENCE_MILLIS = 60_000;
    private static final int WRITE_TIMEOUT_MILLIS = 2_000;
    private static final int USAGE_OF_A = 4;
    private static final int CURSOR_WIDTH = 12;
    private static final int MOUSE_INFORMATION = 55;
    private static final int POWER_ON = 1;
    private static final int POINTER_MESSAGE = 5;
    private static final int POINTER_X = 600;
    private static final int POINTER_Y = 400;
    private static final int LEFT_BUTTON = 1;

    private final Path folder = Checks.temporaryFolder();
    private final StandIn bmc = new StandIn(640, 480);
    private final StandIn.Server server = bmc.new Server();

    private EndToEnd() throws IOException {}

    public static void main(String[] arguments) throws Exception {
        EndToEnd.class.getDeclaredMethod(arguments[0]).invoke(new EndToEnd());
    }

    void BothLibrariesWorkOverTcp() throws Exception {
        useConsole(StandIn.login(bmc.consolePort, false));
        lendMedia(StandIn.login(bmc.mediaPort, false));
    }

    void BothLibrariesWorkOverTls() throws Exception {
        try (var front = new TlsFront(bmc, folder, StandIn.ADDRESS)) {
            useConsole(StandIn.login(front.consolePort, true));
            lendMedia(StandIn.login(front.mediaPort, true));
        }
    }

    void ATlsObjectThatServesAgainEndsItsFirstConnectionFirst() throws Exception {
        try (var front = new TlsFront(bmc, folder, StandIn.ADDRESS)) {
            Login login = StandIn.login(front.consolePort, true);
            var tls = new WatchedClient(login.address(), login.port());
            var console = new Console();
            console.open(login, tls);
            console.nextFrame();

            console.open(login, tls);
            Checks.require(tls.calls().equals(List.of("connect", "disconnect", "connect")),
                "the first connection ends before the second begins, not " + tls.calls());
            console.nextFrame();
            Checks.requireSamePicture(console.picture(), server.screen());

            console.destory();
            Checks.require(tls.calls().equals(List.of("connect", "disconnect", "connect", "disconnect")),
                "destory ends the second connection, not " + tls.calls());
        }
    }

    void ARefusedLoginLeavesTheConnectionOpenForAnother() throws Exception {
        try (var front = new TlsFront(bmc, folder, StandIn.ADDRESS)) {
            for (Login login :
                List.of(StandIn.login(bmc.consolePort, false), StandIn.login(front.consolePort, true))) {
                var stranger = new Login(
                    login.address(), login.port(), login.tls(), login.user(), "guess", login.token());
                try (var console = new Console()) {
                    RMConnection connection =
                        Console.connect(login, new SSLSocketClient(login.address(), login.port()));
                    Checks.require(failureOf(() -> Console.logIn(connection, stranger)) == 1,
                        "the first login is refused with the BMC's code");
                    Console.logIn(connection, login);
                    console.show();
                    console.nextFrame();
                    Checks.requireSamePicture(console.picture(), server.screen());
                }
            }
        }
    }

    void TheAnswerToUpdateInfoEndsTheWaitOfRunImage() throws Exception {
        try (var console = new Console()) {
            console.open(StandIn.login(bmc.consolePort, false));
            console.nextFrame();
            Checks.require(console.runImage() == 0 && console.cursorWidth() != 0,
                "with a cursor shown, the frame's cycle is left half done and nothing more is asked for");

            console.updateInfo();
            int[] result = {0};
            Thread video = Checks.inBackground(() -> result[0] = console.runImage());
            video.join(PATIENCE_MILLIS);
            Checks.require(!video.isAlive() && result[0] == MOUSE_INFORMATION,
                "runImage returns with the BMC's answer, message 55, not " + result[0]);
            Checks.require(console.getPowerStatus() == POWER_ON, "the answer carries the power status");
        }
    }

    /** The loop of the README, run as it stands: it ends, and hears of the loss once. */
    void TheVideoLoopEndsAtTheFirstErrorOnceTheBmcIsGone() throws Exception {
        for (boolean tls : new boolean[] {false, true}) {
            var gone = new StandIn(640, 480);
            try (var front = new TlsFront(gone, Files.createTempDirectory(folder, "row"), StandIn.ADDRESS)) {
                var errors = new LinkedBlockingQueue<Integer>();
                var console = new Console() {
                    @Override
                    protected void errorHandler(int code) {
                        errors.add(code);
                        super.errorHandler(code);
                    }
                };
                console.open(StandIn.login(tls ? front.consolePort : gone.consolePort, tls));
                int[] ended = {0};
                Thread video = Checks.inBackground(() -> ended[0] = console.runVideo());
                for (long deadline = System.nanoTime() + PATIENCE_MILLIS * 1_000_000L;
                     console.getFPS() < 2;) {
                    Checks.require(System.nanoTime() < deadline, "the loop shows frames");
                    Thread.sleep(10);
                }
                gone.close();
                video.join(PATIENCE_MILLIS);
                Checks.require(!video.isAlive(), (tls ? "TLS" : "TCP") + ": the loop ends");
                Checks.require(ended[0] == RemoteVideo.CONNECTION_CLOSED && errors.size() == 1,
                    (tls ? "TLS" : "TCP") + ": errorHandler hears once that the connection closed, not "
                        + errors);
                console.destory();
            }
        }
    }

    void TheScreenSettingsTakeEffect() throws Exception {
        try (var console = new Console()) {
            console.open(StandIn.login(bmc.consolePort, false));
            console.nextFrame();
            Checks.require(console.getScreenLevel() == 7 && console.getScreenMode() == 444,
                "the stand-in starts with the luminance table 7 in 4:4:4");

            console.changeScreenInfo(11, 422);
            console.nextFrame(); // the answer to the request that went before the settings
            console.nextFrame();
            Checks.require(console.getScreenLevel() == 11 && console.getScreenMode() == 422,
                "a frame in the new settings shows them, not " + console.getScreenLevel() + " and "
                    + console.getScreenMode());
            Checks.requireSamePicture(console.picture(), server.screen());
        }
    }

    /** The control port reads a medium in its own blocks, up to the length asked for and not past it. */
    void TheServerReadsALentMediumToItsEndInItsOwnBlocks() throws Exception {
        record Row(String entry, Path file) {}
        var media = new Media();
        media.start(StandIn.login(bmc.mediaPort, false), 0);
        Path disc = Files.write(folder.resolve("disc.iso"), new byte[100 * 2048]);
        Path disk = Files.write(folder.resolve("disk.img"), new byte[300 * 512]);
        for (var row : List.of(new Row(Media.ISO, disc), new Row(Media.IMAGE, disk))) {
            int size = (int) Files.size(row.file());
            media.lend(0, row.entry(), row.file());
            server.awaitMount(0, PATIENCE_MILLIS);
            server.readAndDrop(0, size);
            String beyond = null;
            try {
                server.readAndDrop(0, size + 1);
            } catch (EOFException refusal) {
                beyond = refusal.getMessage();
            }
            Checks.require(beyond != null, row.entry() + ": a read past the end is refused");
            media.takeBack(0);
        }
        media.stop();
    }

    void TheStandInAndItsTlsFrontRunWithNothingOnTheirInput() throws Exception {
        var nothing = ProcessBuilder.Redirect.from(new File("/dev/null"));
        Process standIn = new ProcessBuilder(System.getProperty("standin"), "640", "480", "0", "0")
                              .redirectInput(nothing)
                              .redirectError(ProcessBuilder.Redirect.INHERIT)
                              .start();
        try {
            var ports = new Scanner(standIn.getInputStream());
            int consolePort = ports.nextInt();
            int mediaPort = ports.nextInt();
            try (var front = new TlsFront(consolePort, mediaPort, folder, StandIn.ADDRESS, nothing);
                 var console = new Console()) {
                console.open(StandIn.login(front.consolePort, true));
                console.nextFrame();
                Checks.requireSamePicture(console.picture(), server.screen());
            }
        } finally {
            standIn.destroy();
        }
    }

    void ACertificateForAnotherHostIsRefused() throws Exception {
        try (var front = new TlsFront(bmc, folder, "127.0.0.2")) {
            int code = failureOf(StandIn.login(front.consolePort, true));
            Checks.require(code == RMConnection.CONNECTION_FAILED, "there is no connection");
        }
    }

    /** The library hears only that the connection failed; the TLS object keeps the JDK's reason. */
    void AFailedTlsConnectionKeepsItsReason() throws Exception {
        // A port held, but not listened on, refuses every connection, and no other program can take it
        // meanwhile.
        try (var closed = new Socket(); var front = new TlsFront(bmc, folder, "127.0.0.2")) {
            closed.bind(new InetSocketAddress(InetAddress.getByName(StandIn.ADDRESS), 0));
            int closedPort = closed.getLocalPort();
            record Row(String what, int port, String reason) {}
            for (var row : List.of(new Row("a refused connection", closedPort, "Connection refused"),
                     new Row("a certificate for another host", front.consolePort,
                         "No subject alternative names matching IP address 127.0.0.1"))) {
                Login login = StandIn.login(row.port(), true);
                var tls = new SSLSocketClient(login.address(), login.port());
                try (var console = new Console()) {
                    console.open(login, tls);
                    Checks.require(false, row.what() + " opens a session");
                } catch (Console.Failure failure) {
                    Checks.require(failure.code == RMConnection.CONNECTION_FAILED, row.what() + " fails");
                }
                String reason = String.valueOf(tls.failure());
                Checks.require(
                    reason.contains(row.reason()), row.what() + " is kept as such, not as " + reason);
            }
        }
    }

    void AMediaCertificateForAnotherHostIsRefusedAndTheLogSaysWhy() throws Exception {
        var errors = new LinkedBlockingQueue<String>();
        var media = new Media() {
            @Override
            protected void dbgVMPrint(Object[] line) {
                if ("[3]".equals(line[0])) {
                    errors.add((String) line[1]);
                }
            }
        };
        try (var front = new TlsFront(bmc, folder, "127.0.0.2")) {
            media.start(StandIn.login(front.mediaPort, true), 0);
            String prefix =
                "The secure connection to " + StandIn.ADDRESS + " port " + front.mediaPort + " failed: ";
            String error;
            do {
                error = errors.poll(PATIENCE_MILLIS, TimeUnit.MILLISECONDS);
                Checks.require(error != null, "the log says that the secure connection failed");
            } while (!error.startsWith(prefix));
            Checks.require(error.contains("SSLHandshakeException"), "it gives Java's reason, not " + error);
        } finally {
            media.stop();
        }
    }

    void DisconnectingEndsAWriteThatTheBmcDoesNotRead() throws Exception {
        try (var deaf = new ServerSocket(0, 0, InetAddress.getByName(StandIn.ADDRESS));
             var front = new TlsFront(bmc.consolePort, deaf.getLocalPort(), folder, StandIn.ADDRESS)) {
            var calls = new BridgeCalls(StandIn.ADDRESS, front.mediaPort);
            Checks.require(calls.connect(), "there is a connection");
            Thread writer = Checks.inBackground(calls::writeUntilFailure);
            calls.awaitStall();

            Thread closer = Checks.inBackground(calls::disconnect);
            closer.join(PATIENCE_MILLIS);
            Checks.require(!closer.isAlive(), "disconnect returns");
            writer.join(PATIENCE_MILLIS);
            Checks.require(!writer.isAlive(), "the write fails");
        }
    }

    /** A BMC that has stopped reading holds a write no longer than a read would wait. */
    void AWriteThatTheBmcDoesNotReadFailsAfterTheReadTimeOut() throws Exception {
        try (var deaf = new ServerSocket(0, 0, InetAddress.getByName(StandIn.ADDRESS));
             var front = new TlsFront(bmc.consolePort, deaf.getLocalPort(), folder, StandIn.ADDRESS)) {
            var calls = new BridgeCalls(StandIn.ADDRESS, front.mediaPort, WRITE_TIMEOUT_MILLIS);
            Checks.require(calls.connect(), "there is a connection");
            Thread writer = Checks.inBackground(calls::writeUntilFailure);
            writer.join(PATIENCE_MILLIS);
            Checks.require(!writer.isAlive(), "the write fails");
            calls.disconnect();
        }
    }

    void ACallbacksExceptionReachesTheCaller() throws Exception {
        var thrown = new IllegalStateException();
        try (var console = new Console() {
            @Override
            protected void changeResolution(int width, int height) {
                super.changeResolution(width, height);
                throw thrown;
            }
        }) {
            console.open(StandIn.login(bmc.consolePort, false));
            Exception caught = null;
            try {
                console.nextFrame();
            } catch (IllegalStateException exception) {
                caught = exception;
            }
            Checks.require(caught == thrown, "the video loop throws what the callback threw");
            console.nextFrame();
            Checks.requireSamePicture(console.picture(), server.screen());
        }
    }

    void AnotherClientsDeviceIsRefusedWithTheLibrarysMessage() throws Exception {
        Process other = new ProcessBuilder(ProcessHandle.current().info().command().orElseThrow(),
            "-Xcheck:jni", "-cp", System.getProperty("java.class.path"),
            "-Djava.library.path=" + System.getProperty("java.library.path"), "AnotherClient",
            "" + bmc.mediaPort)
                            .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                            .start();
        var said = new BufferedReader(new InputStreamReader(other.getErrorStream(), StandardCharsets.UTF_8));
        for (String line; !"lent".equals(line = said.readLine());) {
            Checks.require(line != null, "the other client lends device 0");
            System.err.println(line);
        }

        var media = new Media();
        media.start(StandIn.login(bmc.mediaPort, false), 0);
        Path disc = Files.write(folder.resolve("disc.iso"), new byte[2048]);
        String[] refusals = new String[2];
        try {
            media.takeBack(0);
        } catch (IOException failure) {
            refusals[0] = failure.getMessage();
        }
        try {
            media.lend(0, Media.ISO, disc);
        } catch (IOException failure) {
            refusals[1] = failure.getMessage();
        }
        media.stop();
        Checks.require(Arrays.equals(refusals,
                           new String[] {"cannot take device 0 back: message 23",
                               "cannot lend " + disc + ": message 23"}),
            "each ends with the library's message that the device is in use, not "
                + Arrays.toString(refusals));

        other.getOutputStream().close();
        said.lines().forEach(System.err::println);
        Checks.require(other.waitFor() == 0, "the other client ends well");
    }

    void TheJvmMayExitWhileBothLibrariesAreBusy() throws Exception {
        var media = new Media();
        media.start(StandIn.login(bmc.mediaPort, false), 0);
        media.lend(0, Media.IMAGE, Files.write(folder.resolve("disk.img"), new byte[1 << 20]));
        server.awaitMount(0, PATIENCE_MILLIS);
        var console = new Console();
        console.open(StandIn.login(bmc.consolePort, false));
        console.nextFrame();

        Checks.inBackground(() -> {
            for (;;) {
                console.nextFrame();
            }
        });
        server.readAndDrop(0, 1 << 20);
        System.exit(0);
    }

    private void useConsole(Login login) throws Exception {
        var stranger =
            new Login(login.address(), login.port(), login.tls(), login.user(), "guess", login.token());
        Checks.require(failureOf(stranger) == 1, "a wrong password gives the BMC's code");

        try (var console = new Console()) {
            console.open(login);
            console.nextFrame();
            Checks.requireSamePicture(console.picture(), server.screen());
            Checks.require(
                console.cursorWidth() == CURSOR_WIDTH, "the frame came while the cursor was shown");

            console.keyboardAction(0, USAGE_OF_A, 0, 1);
            ByteBuffer key = decipher(server.nextKey());
            Checks.require(
                key.get(0) == 1 && key.getInt(3) == USAGE_OF_A, "the JDK's AES reads the key message");

            console.mouseAction(POINTER_X, POINTER_Y, LEFT_BUTTON, 0);
            var pointer = ByteBuffer.wrap(server.nextPointer());
            Checks.require(pointer.remaining() == 18 && pointer.get(0) == POINTER_MESSAGE
                    && pointer.get(1) == 0 && pointer.get(2) == LEFT_BUTTON
                    && pointer.getShort(3) == POINTER_X && pointer.getShort(5) == POINTER_Y,
                "the pointer message carries the place and the buttons, plain");
        }
    }

    private void lendMedia(Login login) throws Exception {
        byte[] disc = Checks.randomBytes(64 * 2048, 1);
        byte[] written = Checks.randomBytes(300 * 512, 2);
        Path image = Files.write(folder.resolve("disk.img"), new byte[written.length]);
        var media = new Media();
        media.start(login, 0);

        media.lend(0, Media.ISO, Files.write(folder.resolve("disc.iso"), disc));
        server.awaitMount(0, PATIENCE_MILLIS);
        Checks.require(Arrays.equals(server.read(0, 0, 64, 2048), disc), "the server reads the disc");
        media.takeBack(0);

        media.lend(3, Media.IMAGE, image);
        server.awaitMount(3, PATIENCE_MILLIS);
        server.write(3, 0, written, 512);
        media.stop();
        Checks.require(
            Arrays.equals(Files.readAllBytes(image), written), "the image holds what the server wrote");
    }

    private static int failureOf(Login login) {
        try (var console = new Console()) {
            return failureOf(() -> console.open(login));
        }
    }

    private interface Step {
        void run() throws Console.Failure;
    }

    private static int failureOf(Step step) {
        try {
            step.run();
            return 0;
        } catch (Console.Failure failure) {
            return failure.code;
        }
    }

    /** Takes the 16-byte key, which is also the initialisation vector, and the 18-byte message. */
    private static ByteBuffer decipher(byte[] keyAndMessage) throws Exception {
        var cipher = Cipher.getInstance("AES/CBC/NoPadding");
        cipher.init(Cipher.DECRYPT_MODE, new SecretKeySpec(keyAndMessage, 0, 16, "AES"),
            new IvParameterSpec(keyAndMessage, 0, 16));
        return ByteBuffer.wrap(cipher.doFinal(keyAndMessage, 18, 16));
    }
}
