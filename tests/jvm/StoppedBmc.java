import demo.Console;
import demo.Login;
import demo.Media;
import demo.StandIn;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import velnor.ssl.SSLSocketClient;

/**
 * How long each native that waits on the BMC takes when the BMC stops answering but keeps its connections
 * open, over TCP and over TLS: the stand-in and its TLS front are stopped with SIGSTOP, as a BMC that hangs
 * is, and go on afterwards. The figures go to standard error, since the libraries trace on standard output.
 */
class StoppedBmc {
    private static final int PATIENCE_MILLIS = 60_000;
    /** A call that is still waiting after this is given up: the BMC goes on, which ends the wait. */
    private static final long LONGEST_WAIT_MILLIS = 150_000;
    private static final int MEDIA_READ_TIMEOUT_MILLIS = 60_000;
    private static final int STATUS_SLOT = Media.DEVICES;
    /** Far more pointer messages than the socket buffers hold; a call that takes a second has waited. */
    private static final int MOST_MOVES = 10_000_000;
    private static final long WAITED_NANOS = 1_000_000_000L;

    private final Path folder = Checks.temporaryFolder();
    private final StandIn bmc = new StandIn(640, 480);
    private final TlsFront front = new TlsFront(bmc, folder, StandIn.ADDRESS);
    private final StandIn.Server server = bmc.new Server();
    private final Path disc = Files.write(folder.resolve("disc.iso"), new byte[64 * 2048]);

    private StoppedBmc() throws IOException, InterruptedException {}

    public static void main(String[] arguments) throws Exception {
        var bench = new StoppedBmc();
        for (boolean tls : new boolean[] {false, true}) {
            bench.console(tls);
            bench.media(tls);
        }
        System.exit(0);
    }

    private void console(boolean tls) throws Exception {
        Login login = StandIn.login(tls ? front.consolePort : bmc.consolePort, tls);
        var console = new Console();
        measure(tls, "keepActive", () -> {
            try {
                Console.connect(login, new SSLSocketClient(login.address(), login.port()));
            } catch (Console.Failure failure) {
                // What is measured is how long it takes to fail.
            }
        });
        console.destory();

        var connection = Console.connect(login, new SSLSocketClient(login.address(), login.port()));
        measure(tls, "checkValidUser", () -> {
            try {
                Console.logIn(connection, login);
            } catch (Console.Failure failure) {
                // As above.
            }
        });
        console.destory();

        console.open(login);
        console.nextFrame();
        Thread video = Checks.inBackground(console::runVideo);
        measure(tls, "runImage, from stopVideo to the loop's end", () -> awaitNoFrames(console), () -> {
            console.stopVideo();
            video.join();
        });
        measure(tls, "destory, after the loop", console::destory);

        console.open(login);
        console.nextFrame();
        var longest = new AtomicLong();
        measure(tls, "mouseAction, once the send buffers are full", () -> {
            for (int move = 0; move < MOST_MOVES; move++) {
                long start = System.nanoTime();
                console.mouseAction(move % 640, 0, 0, 0);
                long took = System.nanoTime() - start;
                longest.accumulateAndGet(took, Math::max);
                if (took > WAITED_NANOS) {
                    return; // the call that found the buffers full has given up
                }
            }
        });
        say(tls, "  of which the longest call", longest.get() / 1e9);
        console.destory();
    }

    private void media(boolean tls) throws Exception {
        Login login = StandIn.login(tls ? front.mediaPort : bmc.mediaPort, tls);
        var media = new Media();
        measure(tls, "JASWInit and JASetUNamePwdIPPort", () -> media.start(login, MEDIA_READ_TIMEOUT_MILLIS));
        measure(tls, "GetDevStatusFromFW",
            () -> media.GetDevStatusFromFW(login.address(), login.port(), STATUS_SLOT, 0));
        measure(tls, "VUSPlugIn", () -> media.plugIn(0, Media.ISO, disc));
        media.stop();

        media.start(login, MEDIA_READ_TIMEOUT_MILLIS);
        media.lend(0, Media.ISO, disc);
        server.awaitMount(0, PATIENCE_MILLIS);
        measure(tls, "VUSPlugOut, of a mounted ISO", () -> media.VUSPlugOut(0));
        media.stop();

        media.start(login, MEDIA_READ_TIMEOUT_MILLIS);
        media.lend(0, Media.ISO, disc);
        server.awaitMount(0, PATIENCE_MILLIS);
        measure(tls, "JThterminate, with an ISO mounted, to the loops' end", media::stop);
    }

    /** The frames that were on their way when the BMC stopped have been shown. */
    private static void awaitNoFrames(Console console) throws InterruptedException {
        for (int frames = -1; frames != console.getFPS();) {
            frames = console.getFPS();
            Thread.sleep(1000);
        }
    }

    private static void measure(boolean tls, String what, Checks.Work work) throws Exception {
        measure(tls, what, () -> {}, work);
    }

    /** Stops the BMC, settles, and says how long the work takes; a wait that outlasts the patience is cut. */
    private static void measure(boolean tls, String what, Checks.Work settle, Checks.Work work)
        throws Exception {
        signalBmc("-STOP");
        settle.run();
        var watchdog = new Thread(() -> {
            try {
                Thread.sleep(LONGEST_WAIT_MILLIS);
                System.err.printf("%s %s: still waiting after %d s, so the BMC goes on%n",
                    tls ? "TLS" : "TCP", what, LONGEST_WAIT_MILLIS / 1000);
                signalBmc("-CONT");
            } catch (InterruptedException | IOException ended) {
                // The work has ended in time.
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();
        long start = System.nanoTime();
        try {
            work.run();
        } finally {
            say(tls, what, (System.nanoTime() - start) / 1e9);
            watchdog.interrupt();
            watchdog.join();
            signalBmc("-CONT");
        }
    }

    /** The stand-in and its TLS front are this JVM's only children. Returns once each is stopped, or runs. */
    private static void signalBmc(String signal) throws IOException, InterruptedException {
        List<Long> children = ProcessHandle.current().children().map(ProcessHandle::pid).toList();
        var command = new ArrayList<String>(List.of("kill", signal));
        children.forEach(child -> command.add("" + child));
        Checks.require(
            new ProcessBuilder(command).inheritIO().start().waitFor() == 0, "the BMC is signalled");
        for (long child : children) {
            while (stopped(child) != signal.equals("-STOP")) {
                Thread.sleep(1);
            }
        }
    }

    /** The state in /proc, after the name in parentheses: T for a process that a signal stopped. */
    private static boolean stopped(long pid) throws IOException {
        String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
        return stat.charAt(stat.lastIndexOf(')') + 2) == 'T';
    }

    private static void say(boolean tls, String what, double seconds) {
        System.err.printf("%s %-58s %7.2f s%n", tls ? "TLS" : "TCP", what, seconds);
    }
}
