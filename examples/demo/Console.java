package demo;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import velnor.ssl.SSLSocketClient;
import velnor.telmir.jni.ConnInfo;
import velnor.telmir.jni.RMConnection;
import velnor.telmir.jni.UserInfo;
import velnor.telmir.ui.RemoteVideo;

/** The least that a host of the remote console does: log in, run the video loop, and close. */
public class Console extends RemoteVideo implements AutoCloseable {
    private static final int PIXEL_SIZE = 4;
    private static final int CURSOR_WIDTH_AT = 12;

    /** The library draws no screen larger than this buffer. */
    public final ByteBuffer frame = ByteBuffer.allocateDirect(1920 * 1200 * PIXEL_SIZE);

    private final ByteBuffer cursor = ByteBuffer.allocateDirect(CURSOR_BUFFER_SIZE);
    private int width;
    private int height;
    private volatile boolean running;
    private volatile int error;

    /** The BMC's refusal, the connection's failure or a recording's end, with the library's code for it. */
    public static class Failure extends IOException {
        private static final long serialVersionUID = 1;
        public final int code;

        Failure(String what, int code) {
            super(what + " (" + code + ")");
            this.code = code;
        }
    }

    public void open(Login login) throws Failure {
        open(login, login.tls() ? new SSLSocketClient(login.address(), login.port()) : null);
    }

    /**
     * Over this TLS object when the login asks for TLS. It is registered for each connection, and may serve
     * one connection after another.
     */
    public void open(Login login, SSLSocketClient tls) throws Failure {
        logIn(connect(login, tls), login);
        show();
    }

    /** The first step: the connection, over TLS when the login asks for it. */
    public static RMConnection connect(Login login, SSLSocketClient tls) throws Failure {
        var place = new ConnInfo();
        place.ip = login.address();
        place.port = login.port();
        place.kvm_sec = login.tls() ? 1 : 0;
        place.token = login.token();

        var connection = new RMConnection();
        connection.init(ConnInfo.class, UserInfo.class);
        if (login.tls()) {
            tls.register();
        }
        if (!connection.keepActive(place)) {
            // Over plain TCP the library has written why to standard output.
            String why = login.tls() && tls.failure() != null ? ": " + tls.failure() : "";
            throw new Failure("cannot connect" + why, RMConnection.CONNECTION_FAILED);
        }
        return connection;
    }

    /** The second: a refused login leaves the connection open for another. */
    public static void logIn(RMConnection connection, Login login) throws Failure {
        var user = new UserInfo();
        user.userName = login.user();
        user.passwd = login.password();
        int refusal = connection.checkValidUser(user);
        if (refusal != 0) {
            throw new Failure("cannot log in", refusal);
        }
    }

    /** The last, once logged in: the console starts with a request for the whole screen. */
    public void show() {
        error = 0;
        running = true;
        init(RemoteVideo.class, frame, cursor);
        refresh();
        updateImage();
    }

    /**
     * The video thread's loop, as in the README: it runs until {@link #stopVideo} or the first errorHandler,
     * since after a failure every cycle fails at once and reports again. Returns that error's code, or 0.
     */
    public int runVideo() {
        while (running && error == 0) {
            cycle();
        }
        return error;
    }

    /** Ends {@link #runVideo} once runImage returns, which the BMC's answer to updateInfo makes it do. */
    public void stopVideo() {
        running = false;
        updateInfo();
    }

    /** Runs the video loop until it has handled a frame update. */
    public void nextFrame() throws Failure {
        for (int cycles = getFPS(); getFPS() == cycles;) {
            cycle();
            if (error != 0) {
                int code = error;
                error = 0;
                throw new Failure("the video has ended", code);
            }
        }
    }

    private void cycle() {
        int result = runImage();
        // While the BMC shows a cursor, runImage leaves its width in the cursor buffer and stops after the
        // message; for a frame update, getDecodeImage then does the rest of the cycle.
        if (error == 0 && (result == 0 || result == -1) && cursorWidth() != 0) {
            getDecodeImage(result);
        }
    }

    /** 0 while no cursor is shown. */
    public int cursorWidth() {
        return cursor.getInt(CURSOR_WIDTH_AT);
    }

    /** The screen, provided that its width is a multiple of 16; else a row may be longer than the width. */
    public BufferedImage picture() {
        var picture = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
        var pixels = frame.duplicate().order(ByteOrder.LITTLE_ENDIAN).asIntBuffer();
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                picture.setRGB(x, y, pixels.get() >>> 8);
            }
        }
        return picture;
    }

    @Override
    public void close() {
        destory();
    }

    @Override
    protected void changeResolution(int newWidth, int newHeight) {
        width = newWidth;
        height = newHeight;
    }

    /** Keeps the first code: a later cycle fails at once, and would report again. */
    @Override
    protected void errorHandler(int code) {
        if (error == 0) {
            error = code;
        }
    }
}
