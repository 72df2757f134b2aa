package velnor.ssl;

import java.util.concurrent.atomic.AtomicInteger;

/** Lets a test make the calls on a TLS connection that otherwise only the libraries make. */
public class BridgeCalls {
    private static final int STALL_MILLIS = 1_000;

    private final TlsConnection connection;
    private final AtomicInteger writes = new AtomicInteger();

    public BridgeCalls(String host, int port) {
        this(host, port, 0);
    }

    public BridgeCalls(String host, int port, int readTimeoutMillis) {
        connection = new TlsConnection(host, port, readTimeoutMillis) {};
    }

    public boolean connect() {
        return connection.connect();
    }

    public void disconnect() {
        connection.disconnect();
    }

    public void writeUntilFailure() {
        while (connection.sslWrite(connection.writeBuffer.capacity()) > 0) {
            writes.incrementAndGet();
        }
    }

    /** Returns once the writes have stopped getting through. */
    public void awaitStall() throws InterruptedException {
        for (int before = -1; before != writes.get();) {
            before = writes.get();
            Thread.sleep(STALL_MILLIS);
        }
    }
}
