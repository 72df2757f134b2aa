import demo.Console;
import demo.Login;
import demo.Media;
import demo.StandIn;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Predicate;
import velnor.ssl.SSLSocketClient;

/**
 * How long each native that waits on the BMC takes when the BMC stops answering but keeps its connections
 * open, over TCP and over TLS: the stand-in and its TLS front are stopped with SIGSTOP, as a BMC that hangs
 * is, and go on afterwards. Then the media's unplug and terminate once more, each against a BMC that fails
 * in another way: its TLS front completes the handshake while the service behind it is stopped; it closes
 * every new connection at once; its listener's backlog is full; or it stops within a reply. The figures go
 * to standard error, since the libraries trace on standard output.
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
    /** The stand-in and its TLS front stopped, as a BMC that hangs. */
    private static final Fault STOPPED =
        new Fault(() -> signal("-STOP", child -> true), () -> signal("-CONT", child -> true));

    private final Path folder = Checks.temporaryFolder();
    private final StandIn bmc = new StandIn(640, 480);
    /** Between the media's service and both its plain clients and the TLS front. */
    private final Relay behindFront = new Relay(bmc.mediaPort);
    private final TlsFront front = new TlsFront(bmc.consolePort, behindFront.port, folder, StandIn.ADDRESS);
    /** Between the TLS front's media port and its clients. */
    private final Relay beforeFront = new Relay(front.mediaPort);
    private final StandIn.Server server = bmc.new Server();
    private final Path disc = Files.write(folder.resolve("disc.iso"), new byte[64 * 2048]);

    private StoppedBmc() throws IOException, InterruptedException {}

    public static void main(String[] arguments) throws Exception {
        var bench = new StoppedBmc();
        for (boolean tls : new boolean[] {false, true}) {
            bench.console(tls);
            bench.media(tls);
        }
        for (boolean tls : new boolean[] {false, true}) {
            bench.mediaAgainst(tls);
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

    /** The unplug and the terminate of a mounted ISO, through the relays, against each way of failing. */
    private void mediaAgainst(boolean tls) throws Exception {
        Relay connected = tls ? beforeFront : behindFront;
        Login login = StandIn.login(connected.port, tls);
        var media = new Media();
        var faults = new LinkedHashMap<String, Fault>();
        faults.put("the service stopped, its TLS front going on",
            new Fault(
                () -> signal("-STOP", StoppedBmc::isStandIn), () -> signal("-CONT", StoppedBmc::isStandIn)));
        faults.put("closing each connect at once", relayFault(connected, Relay.Fault.CLOSES_AT_ONCE));
        faults.put("its listener's backlog full", relayFault(connected, Relay.Fault.BACKLOG_FULL));
        faults.put("stopping within the status reply", relayFault(behindFront, Relay.Fault.STOPS_MID_REPLY));
        for (var each : faults.entrySet()) {
            media.start(login, MEDIA_READ_TIMEOUT_MILLIS);
            media.lend(0, Media.ISO, disc);
            server.awaitMount(0, PATIENCE_MILLIS);
            measure(
                tls, "VUSPlugOut, " + each.getKey(), each.getValue(), () -> {}, () -> media.VUSPlugOut(0));
            media.stop();

            media.start(login, MEDIA_READ_TIMEOUT_MILLIS);
            media.lend(0, Media.ISO, disc);
            server.awaitMount(0, PATIENCE_MILLIS);
            measure(tls, "JThterminate, " + each.getKey(), each.getValue(), () -> {}, media::stop);
        }
    }

    private static Fault relayFault(Relay relay, Relay.Fault fault) {
        return new Fault(() -> relay.set(fault), () -> relay.set(Relay.Fault.NONE));
    }

    /** The frames that were on their way when the BMC stopped have been shown. */
    private static void awaitNoFrames(Console console) throws InterruptedException {
        for (int frames = -1; frames != console.getFPS();) {
            frames = console.getFPS();
            Thread.sleep(1000);
        }
    }

    /** What goes wrong at the BMC while a call is measured, and what puts it right. */
    private record Fault(Checks.Work begin, Checks.Work end) {}

    private static void measure(boolean tls, String what, Checks.Work work) throws Exception {
        measure(tls, what, () -> {}, work);
    }

    private static void measure(boolean tls, String what, Checks.Work settle, Checks.Work work)
        throws Exception {
        measure(tls, what, STOPPED, settle, work);
    }

    /**
     * Begins the fault, settles, and says how long the work takes; a wait that outlasts the patience is cut.
     */
    private static void measure(boolean tls, String what, Fault fault, Checks.Work settle, Checks.Work work)
        throws Exception {
        fault.begin().run();
        settle.run();
        var watchdog = new Thread(() -> {
            try {
                Thread.sleep(LONGEST_WAIT_MILLIS);
                System.err.printf("%s %s: still waiting after %d s, so the BMC goes on%n",
                    tls ? "TLS" : "TCP", what, LONGEST_WAIT_MILLIS / 1000);
                fault.end().run();
            } catch (InterruptedException ended) {
                // The work has ended in time.
            } catch (Exception failure) {
                failure.printStackTrace();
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
            fault.end().run();
        }
    }

    /**
     * The stand-in and its TLS front are this JVM's only children; this signals those that are {@code
     * chosen}, and returns once each is stopped, or runs.
     */
    private static void signal(String signal, Predicate<ProcessHandle> chosen)
        throws IOException, InterruptedException {
        List<Long> children =
            ProcessHandle.current().children().filter(chosen).map(ProcessHandle::pid).toList();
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

    /** The front is a JVM; the stand-in is not. */
    private static boolean isStandIn(ProcessHandle child) {
        return child.info().command().filter(command -> !Path.of(command).endsWith("java")).isPresent();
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
