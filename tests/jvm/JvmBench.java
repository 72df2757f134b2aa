import demo.Console;
import demo.Media;
import demo.StandIn;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * The figures that need a real JVM. They go to standard error, since the libraries trace on standard output.
 */
class JvmBench {
    private static final int IMAGE_MIB = 128;

    public static void main(String[] arguments) throws Exception {
        Path folder = Checks.temporaryFolder();
        try (var bmc = new StandIn(1920, 1080); var front = new TlsFront(bmc, folder, StandIn.ADDRESS)) {
            try (var console = new Console()) {
                console.open(StandIn.login(bmc.consolePort, false));
                print("runImage in a JVM, AST 4:4:4 desktop", medianMillis(101, console::nextFrame), "ms");
            }
            Path image = Files.write(folder.resolve("disk.img"), Checks.randomBytes(IMAGE_MIB << 20, 1));
            print("Image reads in a JVM, over TCP", readRate(bmc, bmc.mediaPort, false, image), "MiB/s");
            print("Image reads in a JVM, over TLS", readRate(bmc, front.mediaPort, true, image), "MiB/s");
        }
    }

    private static double readRate(StandIn bmc, int port, boolean tls, Path image) throws Exception {
        var media = new Media();
        media.start(StandIn.login(port, tls), 0);
        try (var server = bmc.new Server()) {
            media.lend(0, Media.IMAGE, image);
            server.awaitMount(0, 60_000);
            return IMAGE_MIB * 1000 / medianMillis(5, () -> server.readAndDrop(0, IMAGE_MIB << 20));
        } finally {
            media.stop();
        }
    }

    private static double medianMillis(int rounds, Checks.Work work) throws Exception {
        var times = new double[rounds];
        for (int round = 0; round < rounds; round++) {
            long start = System.nanoTime();
            work.run();
            times[round] = (System.nanoTime() - start) / 1e6;
        }
        Arrays.sort(times);
        return times[rounds / 2];
    }

    private static void print(String what, double value, String unit) {
        System.err.printf("%-44s %9.2f %s%n", what, value, unit);
    }
}
