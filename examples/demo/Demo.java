package demo;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import javax.imageio.ImageIO;

/**
 * Drives both libraries against the stand-in BMC: saves the server's screen, then lends it a disc. It speaks
 * on standard error, since the libraries trace on standard output.
 */
public class Demo {
    private static final int DISC_BLOCK_SIZE = 2048;
    private static final int BLOCKS_PER_READ = 32;

    /** Takes the ISO image to lend and the PNG file to write. */
    public static void main(String[] arguments) throws Exception {
        try (var bmc = new StandIn(1024, 768)) {
            say("A stand-in BMC listens on %s: console on port %d, virtual media on port %d.",
                StandIn.ADDRESS, bmc.consolePort, bmc.mediaPort);
            saveScreen(bmc, Path.of(arguments[1]).toAbsolutePath());
            lendDisc(bmc, Path.of(arguments[0]).toAbsolutePath());
        } catch (IOException failure) {
            say("The demo failed: %s", failure.getMessage());
            System.exit(1);
        }
    }

    private static void saveScreen(StandIn bmc, Path png) throws IOException {
        try (var console = new Console()) {
            Login login = StandIn.login(bmc.consolePort, false);
            console.open(login);
            say("Telmir has logged in as \"%s\".", login.user());

            console.nextFrame();
            var picture = console.picture();
            ImageIO.write(picture, "png", png.toFile());
            say("It has decoded an AST frame of %d x %d pixels from %d bytes, saved as %s.",
                picture.getWidth(), picture.getHeight(), console.getNetRxBW(), png);
        }
    }

    private static void lendDisc(StandIn bmc, Path iso) throws IOException, InterruptedException {
        var media = new Media();
        media.start(StandIn.login(bmc.mediaPort, false), 0);
        try (var server = bmc.new Server()) {
            say("Dravena offers for device 0: %s.", String.join(", ", media.list(0)));
            media.lend(0, Media.ISO, iso);
            server.awaitMount(0, 60_000);
            say("It has lent %s; the server sees a drive \"%s\".", iso, server.identity(0));
            say("The server has read %d blocks, all equal to the file's.", readBack(server, iso));
            media.takeBack(0);
            say("The disc has been taken back.");
        } finally {
            media.stop();
        }
    }

    private static int readBack(StandIn.Server server, Path iso) throws IOException {
        int first = 0;
        try (InputStream file = Files.newInputStream(iso)) {
            for (byte[] piece; (piece = file.readNBytes(BLOCKS_PER_READ * DISC_BLOCK_SIZE)).length > 0;) {
                int count = (piece.length + DISC_BLOCK_SIZE - 1) / DISC_BLOCK_SIZE;
                byte[] read = server.read(0, first, count, DISC_BLOCK_SIZE);
                if (!Arrays.equals(read, Arrays.copyOf(piece, count * DISC_BLOCK_SIZE))) {
                    throw new IOException("the server read other bytes than the file's at block " + first);
                }
                first += count;
            }
        }
        return first;
    }

    private static void say(String format, Object... values) {
        System.err.printf(format + "%n", values);
    }
}
