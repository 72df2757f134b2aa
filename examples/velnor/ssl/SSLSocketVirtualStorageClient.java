package velnor.ssl;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import velnor.NativeLibraries;

/** One of the virtual media's TLS connections. The library asks for a new one each time that it connects. */
public class SSLSocketVirtualStorageClient extends TlsConnection {
    /** A read that waits longer fails, and so does the call of the library that made it. */
    public static final int DEFAULT_READ_TIMEOUT_MILLIS = 60_000;

    private static volatile int readTimeoutMillis = DEFAULT_READ_TIMEOUT_MILLIS;

    static {
        NativeLibraries.load("Dravena");
        initForNativeCode();
    }

    private volatile boolean disconnected;

    private SSLSocketVirtualStorageClient(String host, int port) {
        super(host, port, readTimeoutMillis);
    }

    /**
     * Called by the library, which may disconnect from another thread before or during it: then it fails at
     * once. It throws to say why it failed, and the library logs that.
     */
    @Override
    boolean connect() {
        try {
            open();
            return true;
        } catch (IOException failure) {
            throw new UncheckedIOException(failure);
        }
    }

    @Override
    boolean mayConnect() {
        return !disconnected;
    }

    /** Each object serves one connection: a connect after this fails. */
    @Override
    boolean disconnect() {
        disconnected = true;
        return super.disconnect();
    }

    /**
     * Call this before the first secure connection, or keep the default. A device whose connection is silent
     * for the time-out is unplugged, so choose one longer than the BMC's keep-alive period, and a write that
     * the BMC has not taken by then cuts the connection. 0 means none, for either: then a BMC that falls
     * silent holds a terminate for as long as it likes.
     */
    public static void enable(int timeoutMillis) {
        readTimeoutMillis = timeoutMillis;
    }

    /** Called by the library: makes and registers the slot's object, and returns 0. */
    static int createSocket(int slot, String host, int port, int securityType) {
        var client = new SSLSocketVirtualStorageClient(host, port);
        client.registerFunctionForNativeCode(client.getClass(), client.readBuffer, client.writeBuffer, slot);
        return 0;
    }

    /** Tells the library which class has {@link #createSocket}. */
    private static native void initForNativeCode();

    /** Makes this object, with its two direct buffers, the connection of a slot from 0 to 19. */
    private native void registerFunctionForNativeCode(
        Class<?> methods, ByteBuffer read, ByteBuffer write, int slot);
}
