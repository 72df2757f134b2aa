package velnor.ssl;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLParameters;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;

/**
 * The four methods through which either library uses a TLS connection. The BMC's certificate must be in the
 * JVM's trust store and name the host. One thread may read while another writes or disconnects. Why a
 * connection could not be made is logged, as the libraries hear only that it failed, and kept for {@link
 * #failure}. A read waits at most the read time-out, and so does a write: one that takes longer cuts the
 * connection, since a BMC that has stopped reading would hold it for ever.
 */
abstract class TlsConnection {
    private static final System.Logger LOG = System.getLogger(TlsConnection.class.getName());
    private static final int BUFFER_SIZE = 128 * 1024;
    private static final int CONNECT_TIMEOUT_MILLIS = 30_000;
    private static final int CLOSE_TIMEOUT_MILLIS = 2_000;
    /** A write is looked at this many times in each read time-out. */
    private static final int WRITE_LOOKS = 10;
    private static final long NOT_WRITING = Long.MIN_VALUE;
    private static final ScheduledThreadPoolExecutor WRITE_WATCH = writeWatch();

    final ByteBuffer readBuffer = ByteBuffer.allocateDirect(BUFFER_SIZE);
    final ByteBuffer writeBuffer = ByteBuffer.allocateDirect(BUFFER_SIZE);

    private final byte[] received = new byte[BUFFER_SIZE];
    private final byte[] toSend = new byte[BUFFER_SIZE];
    private final String host;
    private final int port;
    private final int readTimeoutMillis;
    private volatile Socket carrier; // The TCP connection under the TLS one.
    private volatile SSLSocket socket;
    private volatile String failure;
    private volatile long writingSince = NOT_WRITING; // System.nanoTime() as the write under way began
    private volatile ScheduledFuture<?> writeLooks;

    TlsConnection(String host, int port, int readTimeoutMillis) {
        this.host = host;
        this.port = port;
        this.readTimeoutMillis = readTimeoutMillis;
    }

    /**
     * Why the last connection could not be made, such as a refusal or a certificate that names another host.
     */
    public String failure() {
        return failure;
    }

    /** True when connected. A subclass may throw instead, to say why not. */
    boolean connect() {
        try {
            open();
            return true;
        } catch (IOException reason) {
            return false;
        }
    }

    /** Whether a connect may go on; a disconnect may already have come from another thread. */
    boolean mayConnect() {
        return true;
    }

    /** Connects, or disconnects again, keeps and logs why not, and throws it. */
    final void open() throws IOException {
        failure = null;
        try {
            carrier = new Socket();
            // After the carrier is known: a disconnect that looks for it now finds it and closes it.
            if (!mayConnect()) {
                throw new IOException("disconnected before the connect");
            }
            carrier.connect(new InetSocketAddress(host, port), CONNECT_TIMEOUT_MILLIS);
            var factory = (SSLSocketFactory) SSLSocketFactory.getDefault();
            socket = (SSLSocket) factory.createSocket(carrier, host, port, true);
            SSLParameters parameters = socket.getSSLParameters();
            parameters.setEndpointIdentificationAlgorithm("HTTPS");
            socket.setSSLParameters(parameters);
            socket.setTcpNoDelay(true);
            socket.setSoTimeout(CONNECT_TIMEOUT_MILLIS);
            socket.startHandshake();
            socket.setSoTimeout(readTimeoutMillis);
            watchWrites();
        } catch (IOException reason) {
            failure = reason.getMessage() != null ? reason.getMessage() : reason.toString();
            LOG.log(System.Logger.Level.ERROR, "No TLS connection to {0} port {1}: {2}", host,
                String.valueOf(port), failure);
            disconnect();
            throw reason;
        }
    }

    boolean disconnect() {
        ScheduledFuture<?> looks = writeLooks;
        if (looks != null) {
            looks.cancel(false);
        }
        // A TLS socket closes only after the write under way, which never ends if the BMC does not read.
        Socket under = carrier;
        var later =
            CompletableFuture.delayedExecutor(CLOSE_TIMEOUT_MILLIS, TimeUnit.MILLISECONDS, Runnable::run);
        var cut = CompletableFuture.runAsync(() -> close(under), later);
        boolean orderly = close(socket);
        cut.cancel(false);
        return close(under) && orderly;
    }

    /** Sends the first bytes of the write buffer; returns their count, or -1. */
    int sslWrite(int count) {
        if (socket == null) {
            return -1;
        }
        try {
            writeBuffer.get(0, toSend, 0, count);
            writingSince = System.nanoTime();
            socket.getOutputStream().write(toSend, 0, count);
            return count;
        } catch (IOException failure) {
            return -1;
        } finally {
            writingSince = NOT_WRITING;
        }
    }

    /** Waits for bytes and puts them at the start of the read buffer; returns their count, or -1. */
    int sslRead(int most) {
        if (socket == null) {
            return -1;
        }
        try {
            int count = socket.getInputStream().read(received, 0, most);
            readBuffer.put(0, received, 0, Math.max(count, 0));
            return count;
        } catch (IOException failure) {
            return -1;
        }
    }

    private void watchWrites() {
        if (readTimeoutMillis > 0) {
            long period = Math.max(readTimeoutMillis / WRITE_LOOKS, 1);
            writeLooks = WRITE_WATCH.scheduleWithFixedDelay(
                this::cutStalledWrite, period, period, TimeUnit.MILLISECONDS);
        }
    }

    private void cutStalledWrite() {
        Socket under = carrier;
        ScheduledFuture<?> looks = writeLooks;
        if (under.isClosed() && looks != null) {
            looks.cancel(false); // after a disconnect that came before the looks had begun
        }
        long since = writingSince;
        if (since != NOT_WRITING
            && System.nanoTime() - since > TimeUnit.MILLISECONDS.toNanos(readTimeoutMillis)) {
            close(under);
        }
    }

    private static ScheduledThreadPoolExecutor writeWatch() {
        var watch = new ScheduledThreadPoolExecutor(1, work -> {
            var thread = new Thread(work, "TLS write watch");
            thread.setDaemon(true);
            return thread;
        });
        watch.setRemoveOnCancelPolicy(true);
        return watch;
    }

    private static boolean close(Socket socket) {
        try (socket) {
            return true;
        } catch (IOException failure) {
            return false;
        }
    }
}
