package demo;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import velnor.ssl.SSLSocketVirtualStorageClient;
import velnor.vstorage.VirtualStorage;

/** The least that a host of the virtual media does: start the library's loops, lend, take back, and end. */
public class Media extends VirtualStorage {
    public static final int DEVICES = 4;

    // Entries of a device's list.
    public static final String ISO = "ISO File";
    public static final String IMAGE = "IMA/IMG File";
    public static final String READ_ONLY_IMAGE = "IMA/IMG Read-Only";

    /** The variant with four devices that offers all three. */
    private static final int VARIANT = 4;

    // Message identifiers; docs/host.md has them all.
    private static final int BMC_SET_UP = 47;
    private static final int MOUNTED = 13;
    private static final int IN_USE = 23;
    private static final int STILL_WRITING = 28;
    private static final Set<Integer> NOT_MOUNTED =
        Set.of(1, 2, 3, 5, 6, 8, 9, 10, 12, 14, 22, 26, 33, 34, 43, 48);
    /** The unplug, a device found free, and the plug-outs of an upload and of a Web ISO request. */
    private static final Set<Integer> TAKEN_BACK = Set.of(4, 31, 21, 30);
    /** What VUSPlugOut says as it returns -1: 28, the device in use, or what kept it from the BMC. */
    private static final Set<Integer> KEPT = Set.of(STILL_WRITING, IN_USE, 12, 5, 6, 16);

    private static final int PATIENCE_SECONDS = 180;

    private final List<Thread> loops = new ArrayList<>();
    private final List<? extends BlockingQueue<Integer>> messages =
        Stream.generate(LinkedBlockingQueue<Integer>::new).limit(DEVICES).toList();

    public void start(Login login, int tlsReadTimeoutMillis) {
        JASWInit(0, VARIANT, 0);
        SSLSocketVirtualStorageClient.enable(tlsReadTimeoutMillis);
        JASetUNamePwdIPPort(
            login.user(), login.password(), login.address(), login.port(), login.tls() ? 1 : 0);
        List<Runnable> bodies = List.of(this::StartShowMsgThread, this::StartChangeGUIObjectThread,
            this::StartDev1Thread, this::StartDev2Thread, this::StartDev3Thread, this::StartDev4Thread,
            this::StartDevStatusThread, this::StartCheckDevExistThread);
        for (Runnable body : bodies) {
            var loop = new Thread(body);
            loop.setDaemon(true);
            loop.start();
            loops.add(loop);
        }
    }

    /** What the device can lend. */
    public List<String> list(int device) {
        var entries = new String[MOST_LIST_ENTRIES];
        RefreshDevCBContents(device, FILL, entries);
        return Arrays.stream(entries).takeWhile(Objects::nonNull).toList();
    }

    /** Asks for a mount without waiting for the BMC's answer. */
    public void plugIn(int device, String entry, Path file) {
        messages.get(device).clear();
        VUSPlugIn(device, file.toString(), list(device).indexOf(entry), entry);
    }

    /**
     * Ends when the BMC has mounted the file, or when the library says that it will not. The device is in use
     * when the BMC shows another client's medium on it before the mount is set up; once it has been set up,
     * the status thread may tell of the BMC's taking it before the mount's own answer comes.
     */
    public void lend(int device, String entry, Path file) throws IOException, InterruptedException {
        plugIn(device, entry, file);
        boolean setUp = false;
        for (int message; (message = nextMessage(device)) != MOUNTED;) {
            setUp |= message == BMC_SET_UP;
            if (NOT_MOUNTED.contains(message) || (message == IN_USE && !setUp)) {
                throw new IOException("cannot lend " + file + ": message " + message);
            }
        }
    }

    /**
     * Takes back what the device lends, or what the BMC holds on it. The library refuses for some seconds
     * after the server's last write, with -1 and the message that says so, so this tries again. Any other
     * refusal, such as that of another client's medium, ends it with the message that the library gave.
     */
    public void takeBack(int device) throws IOException, InterruptedException {
        messages.get(device).clear();
        for (;;) {
            boolean taken = VUSPlugOut(device) == 1;
            int message = nextMessage(device);
            while (!TAKEN_BACK.contains(message) && (taken || !KEPT.contains(message))) {
                message = nextMessage(device);
            }
            if (message == STILL_WRITING) {
                continue;
            }
            if (taken) {
                return;
            }
            throw new IOException(TAKEN_BACK.contains(message)
                    ? "device " + device + " is taken back, but what the server wrote is not all kept"
                    : "cannot take device " + device + " back: message " + message);
        }
    }

    public void stop() throws InterruptedException {
        JThterminate();
        for (Thread loop : loops) {
            loop.join();
        }
        loops.clear();
    }

    @Override
    protected void NFGetMsgID(int value) {
        messages.get(deviceOf(value)).add(numberOf(value));
    }

    private int nextMessage(int device) throws IOException, InterruptedException {
        Integer message = messages.get(device).poll(PATIENCE_SECONDS, TimeUnit.SECONDS);
        if (message == null) {
            throw new IOException("the BMC does not answer");
        }
        return message;
    }
}
