import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.Random;

/** What the programs that run in a real JVM share. */
final class Checks {
    /** The stream is lossy; a sound decoder comes to about 2 for each channel, a wrong one to dozens. */
    private static final double MOST_MEAN_ERROR = 4;

    private Checks() {}

    interface Work {
        void run() throws Exception;
    }

    static void require(boolean condition, String promise) {
        if (!condition) {
            throw new AssertionError("not so: " + promise);
        }
    }

    /** A failure on the thread ends the process. */
    static Thread inBackground(Work work) {
        var thread = new Thread(() -> {
            try {
                work.run();
            } catch (Exception | Error failure) {
                failure.printStackTrace();
                System.exit(1);
            }
        });
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    static byte[] randomBytes(int size, long seed) {
        var bytes = new byte[size];
        new Random(seed).nextBytes(bytes);
        return bytes;
    }

    /** A new folder that is removed, with all in it, when the JVM ends. */
    static Path temporaryFolder() throws IOException {
        Path folder = Files.createTempDirectory("t");
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try (var paths = Files.walk(folder)) {
                paths.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
            } catch (IOException failure) {
                failure.printStackTrace();
            }
        }));
        return folder;
    }

    static void requireSamePicture(BufferedImage decoded, byte[] screen) {
        int[] pixels =
            decoded.getRGB(0, 0, decoded.getWidth(), decoded.getHeight(), null, 0, decoded.getWidth());
        require(pixels.length * 3 == screen.length, "the frame has the screen's size");
        long error = 0;
        for (int at = 0; at < screen.length; at++) {
            int channel = pixels[at / 3] >> 16 - at % 3 * 8 & 0xFF;
            error += Math.abs(channel - (screen[at] & 0xFF));
        }
        require(error < MOST_MEAN_ERROR * screen.length, "the frame shows the screen");
    }
}
