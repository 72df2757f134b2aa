package velnor.ssl;

import java.nio.ByteBuffer;
import velnor.NativeLibraries;

/**
 * The console's TLS connection. Each {@code keepActive} that asks for TLS takes the last registration, so
 * register before each one: a new object, or this one again, whose earlier connection then ends first.
 */
public class SSLSocketClient extends TlsConnection {
    /** As long as the library waits on a plain connection. */
    private static final int READ_TIMEOUT_MILLIS = 30_000;

    static {
        NativeLibraries.load("Telmir");
    }

    public SSLSocketClient(String host, int port) {
        super(host, port, READ_TIMEOUT_MILLIS);
    }

    public void register() {
        registerFunctionForNativeCode(SSLSocketClient.class, readBuffer, writeBuffer);
    }

    /** Makes this object, with its two direct buffers, the one that the next {@code keepActive} uses. */
    private native void registerFunctionForNativeCode(Class<?> methods, ByteBuffer read, ByteBuffer write);
}
