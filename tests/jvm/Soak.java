import demo.Console;
import demo.Login;
import demo.Media;
import demo.StandIn;
import java.io.EOFException;
import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.BitSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ConcurrentSkipListMap;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.regex.Pattern;
import javax.management.ObjectName;

/**
 * Both libraries at once in one JVM, over a network that splits, stalls and cuts. It runs in rounds, over TCP
 * and TLS in turn; between two rounds both libraries are shut down and the process is measured.
 *
 * <p>The arguments are the seconds to run and a seed other than 0.
 */
class Soak {
    private static final int WIDTH = 640;
    private static final int HEIGHT = 480;
    private static final int TLS_READ_TIMEOUT_MILLIS = 5_000;
    private static final long LONGEST_ROUND_MILLIS = 10_000;
    private static final long HUNG_AFTER_MILLIS = 240_000;

    /** The JVM's own compiler and allocator wander by a few MiB; each leaked screen would add 6. */
    private static final long MOST_GROWTH_KIB = 24 * 1024;

    private final Map<String, Long> tally = new ConcurrentSkipListMap<>();
    private final Path folder = Checks.temporaryFolder();
    private final Random random;
    private final StandIn bmc;
    private final TlsFront front;
    private final Media media = new Media();
    private final Viewer viewer;
    private final List<Device> devices;

    private Soak(int seed, int longestStallMillis) throws Exception {
        random = new Random(seed);
        bmc = new StandIn(WIDTH, HEIGHT, seed, longestStallMillis);
        front = new TlsFront(bmc, folder, StandIn.ADDRESS);
        viewer = new Viewer();
        devices = List.of(new Device(0, Media.ISO, "0.iso", 2048), new Device(1, Media.IMAGE, "1.img", 512),
            new Device(2, Media.READ_ONLY_IMAGE, "2.img", 512), new Device(3, Media.IMAGE, "3.img", 512));
    }

    public static void main(String[] arguments) throws Exception {
        long millis = Long.parseLong(arguments[0]) * 1000;
        long roundMillis = Math.min(millis / 4, LONGEST_ROUND_MILLIS);
        // In a long run some stalls outlast every time-out but the console's.
        var soak = new Soak(Integer.parseInt(arguments[1]), (int) (roundMillis * 3 / 2));
        long start = System.currentTimeMillis();

        // The warm-up also lasts until everything has been done, and so every class and buffer is there.
        soak.runUntil(start + millis / 4, roundMillis);
        Usage warm = Usage.now();
        System.err.println("After the warm-up: " + warm + "\n" + soak.tally);
        soak.tally.clear();
        soak.runUntil(start + millis, roundMillis);
        Usage last = Usage.now();
        System.err.println("At the end:        " + last + "\n" + soak.tally);

        Checks.require(last.descriptors <= warm.descriptors, "no descriptor is left behind");
        Checks.require(last.javaReferences <= warm.javaReferences, "no Java reference is left behind");
        Checks.require(last.residentKiB - warm.residentKiB < MOST_GROWTH_KIB, "resident memory is level");
    }

    private record Usage(int descriptors, long javaReferences, long residentKiB) {
        static Usage now() throws Exception {
            String threads = ask("threadPrint", (Object) new String[0]);
            // The JVM opens files of its own now and then, and frees direct buffers a while after a
            // collection.
            int descriptors = Integer.MAX_VALUE;
            for (int sample = 0; sample < 5; sample++) {
                System.gc();
                Thread.sleep(50);
                descriptors = Math.min(descriptors, new File("/proc/self/fd").list().length);
            }
            ask("systemTrimNativeHeap");
            String status = Files.readString(Path.of("/proc/self/status"));
            return new Usage(
                descriptors, numberAfter("JNI global refs:", threads), numberAfter("VmRSS:", status));
        }

        private static String ask(String command, Object... options) throws Exception {
            var commands = new ObjectName("com.sun.management:type=DiagnosticCommand");
            var types =
                Arrays.stream(options).map(option -> option.getClass().getName()).toArray(String[] ::new);
            return "" + ManagementFactory.getPlatformMBeanServer().invoke(commands, command, options, types);
        }

        private static long numberAfter(String label, String text) {
            return Long.parseLong(Pattern.compile(label + "\\s*(\\d+)")
                                      .matcher(text)
                                      .results()
                                      .findFirst()
                                      .orElseThrow()
                                      .group(1));
        }
    }

    private void runUntil(long end, long roundMillis) throws Exception {
        var needed = List.of("frames", "recordings played", "reads", "writes");
        while (System.currentTimeMillis() < end || !tally.keySet().containsAll(needed)) {
            runRound(false, roundMillis);
            runRound(true, roundMillis);
        }
    }

    private void runRound(boolean tls, long millis) throws InterruptedException {
        Thread round = Checks.inBackground(() -> {
            media.start(StandIn.login(tls ? front.mediaPort : bmc.mediaPort, tls), TLS_READ_TIMEOUT_MILLIS);
            long end = System.currentTimeMillis() + millis;
            var users = new ArrayList<Thread>();
            for (Device device : devices) {
                users.add(Checks.inBackground(() -> device.useUntil(end)));
            }
            while (System.currentTimeMillis() < end || viewer.isRecording) {
                viewer.visit(StandIn.login(tls ? front.consolePort : bmc.consolePort, tls));
            }
            for (Thread user : users) {
                user.join();
            }
            media.stop();
            for (Device device : devices) {
                device.checkFile();
            }
            count("rounds");
            System.gc(); // frees the direct buffers of the round's TLS connections
        });
        round.join(HUNG_AFTER_MILLIS);
        if (round.isAlive()) {
            Thread.getAllStackTraces().forEach((thread, stack) -> System.err.println(Arrays.toString(stack)));
            throw new AssertionError("a call has not returned");
        }
    }

    private void count(String event) {
        tally.merge(event, 1L, Long::sum);
    }

    /** The console's user: it watches, types and records, and then plays the recording. */
    private class Viewer {
        private final Console console = new Console();
        private final Random dice = new Random(random.nextLong());
        private final String recording = folder.resolve("screen").toString();
        private final byte[] blank = new byte[WIDTH * HEIGHT * 4];
        private final byte[] screen;
        private ByteBuffer firstFrame;

        /** A recording outlives a cut connection, and keeps its file open for the next. */
        boolean isRecording;

        Viewer() throws IOException {
            try (var server = bmc.new Server()) {
                screen = server.screen();
            }
        }

        void visit(Login login) throws InterruptedException {
            var done = new AtomicBoolean();
            Thread input = null;
            try {
                console.open(login);
                input = Checks.inBackground(() -> sendInputUntil(done));
                recordAndPlay();
                count("console visits completed");
            } catch (Console.Failure failure) {
                Checks.require(failure.code < 0, "the BMC accepts the login");
                count("console visits cut");
            } finally {
                done.set(true);
                if (input != null) {
                    input.join();
                }
                console.close();
            }
        }

        private void sendInputUntil(AtomicBoolean done) throws InterruptedException {
            for (int event = 0; !done.get(); event++) {
                console.keyboardAction(0, 4 + event / 2 % 26, 0, ~event & 1);
                console.mouseAction(event % WIDTH, event % HEIGHT, event & 1, event % 3 - 1);
                console.getScreenLevel();
                Thread.sleep(1);
            }
        }

        private void recordAndPlay() throws Console.Failure {
            console.screenRecordingStartCapture(recording);
            isRecording = true;
            for (int frames = 2 + dice.nextInt(20); frames > 0; frames--) {
                checkNextFrame();
            }
            if (!console.screenRecordingStopCapture()) {
                return;
            }
            checkNextFrame();
            isRecording = false;

            Checks.require(console.screenRecordingLoad(recording), "the recording loads");
            try {
                for (boolean opening = true;;) { // A recording opens with updates that paint nothing.
                    opening = checkNextFrame(opening);
                }
            } catch (Console.Failure end) {
                Checks.require(end.code == Console.RECORDING_ENDED, "a recording holds whole updates");
            }
            Checks.require(console.screenRecordingUnload(), "the recording unloads");
            count("recordings played");
        }

        private void checkNextFrame() throws Console.Failure {
            checkNextFrame(false);
        }

        /** True for a frame that the opening of a recording left blank. */
        private boolean checkNextFrame(boolean opening) throws Console.Failure {
            ByteBuffer shown = console.frame.put(0, blank).slice(0, blank.length);
            console.nextFrame();
            if (opening && shown.equals(ByteBuffer.wrap(blank))) {
                return true;
            }
            if (firstFrame == null) {
                Checks.requireSamePicture(console.picture(), screen);
                firstFrame = ByteBuffer.allocate(blank.length).put(0, shown, 0, blank.length);
            }
            Checks.require(shown.equals(firstFrame), "every frame is the same");
            count("frames");
            return false;
        }
    }

    /** A device's user, who knows what its medium must hold. */
    private class Device {
        private static final int SIZE = 4 << 20;
        private static final int LONGEST_TRANSFER = 64 << 10;

        private final int number;
        private final String entry;
        private final Path file;
        private final int blockSize;
        private final Random dice = new Random(random.nextLong());
        private final byte[] expected = Checks.randomBytes(SIZE, random.nextLong());
        private final StandIn.Server server = bmc.new Server();

        /** Blocks whose last write was not acknowledged, so that they may be old or new. */
        private final BitSet uncertain = new BitSet();

        Device(int number, String entry, String name, int blockSize) throws IOException {
            this.number = number;
            this.entry = entry;
            this.blockSize = blockSize;
            file = Files.write(folder.resolve(name), expected);
        }

        void useUntil(long end) throws IOException {
            while (System.currentTimeMillis() < end) {
                media.plugIn(number, entry, file);
                try {
                    server.awaitMount(number, 1000);
                    for (int commands = dice.nextInt(200); commands > 0; commands--) {
                        transfer();
                    }
                } catch (EOFException lost) {
                    count("mounts cut");
                }
                media.VUSPlugOut(number);
                count("unmounts asked for");
            }
        }

        void checkFile() throws IOException {
            byte[] held = Files.readAllBytes(file);
            Checks.require(held.length == SIZE, "an image keeps its size");
            checkBlocks(0, held);
        }

        private void transfer() throws IOException {
            int blocks = 1 + dice.nextInt(LONGEST_TRANSFER / blockSize);
            int first = dice.nextInt(SIZE / blockSize - blocks + 1);
            if (entry.equals(Media.IMAGE) && dice.nextBoolean()) {
                byte[] data = Checks.randomBytes(blocks * blockSize, dice.nextLong());
                uncertain.set(first, first + blocks);
                server.write(number, first, data, blockSize);
                System.arraycopy(data, 0, expected, first * blockSize, data.length);
                uncertain.clear(first, first + blocks);
                count("writes");
            } else {
                byte[] data = server.read(number, first, blocks, blockSize);
                Checks.require(data.length == blocks * blockSize, "a read brings all its blocks");
                checkBlocks(first, data);
                count("reads");
            }
        }

        private void checkBlocks(int first, byte[] data) {
            for (int at = 0, block = first; at < data.length; at += blockSize, block++) {
                int place = block * blockSize;
                boolean same = Arrays.equals(data, at, at + blockSize, expected, place, place + blockSize);
                Checks.require(same || uncertain.get(block), "every acknowledged byte is right");
            }
        }
    }
}
