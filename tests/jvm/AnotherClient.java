import demo.Media;
import demo.StandIn;
import java.nio.file.Files;

/**
 * Another host of the same BMC, in a process of its own: it lends device 0, says "lent" on standard error,
 * and ends when its standard input does. It takes the BMC's media port.
 */
class AnotherClient {
    public static void main(String[] arguments) throws Exception {
        var media = new Media();
        media.start(StandIn.login(Integer.parseInt(arguments[0]), false), 0);
        media.lend(
            0, Media.IMAGE, Files.write(Checks.temporaryFolder().resolve("disk.img"), new byte[1 << 16]));
        System.err.println("lent");
        System.in.readAllBytes();
        media.stop();
    }
}
