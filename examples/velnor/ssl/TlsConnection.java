package velnor.ssl;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import javax.net.ssl.SSLParameters;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;

/**
 * The four methods through which either library uses a TLS connection. The BMC's certificate must be in the
 * JVM's trust store and name the host. One thread may read while another writes or disconnects.
 */
abstract class TlsConnection {
    private static final int BUFFER_SIZE = 128 * 1024;
    private static final int CONNECT_TIMEOUT_MILLIS = 30_000;

    final ByteBuffer readBuffer = ByteBuffer.allocateDirect(BUFFER_SIZE);
    final ByteBuffer writeBuffer = ByteBuffer.allocateDirect(BUFFER_SIZE);

    private final byte[] received = new byte[BUFFER_SIZE];
    private final byte[] toSend = new byte[BUFFER_SIZE];
    private final String host;
    private final int port;
    private final int readTimeoutMillis;
    private volatile SSLSocket socket;

    TlsConnection(String host, int port, int readTimeoutMillis) {
        this.host = host;
        this.port = port;
        this.readTimeoutMillis = readTimeoutMillis;
    }

    boolean connect() {
        disconnect(); // A library leaves the earlier connection of an object that has registered again.
        try {
            socket = (SSLSocket) SSLSocketFactory.getDefault().createSocket();
            SSLParameters parameters = socket.getSSLParameters();
            parameters.setEndpointIdentificationAlgorithm("HTTPS");
            socket.setSSLParameters(parameters);
            socket.setTcpNoDelay(true);
            socket.setSoTimeout(CONNECT_TIMEOUT_MILLIS);
            socket.connect(new InetSocketAddress(host, port), CONNECT_TIMEOUT_MILLIS);
            socket.startHandshake();
            socket.setSoTimeout(readTimeoutMillis);
            return true;
        } catch (IOException failure) {
            disconnect();
            return false;
        }
    }

    boolean disconnect() {
        try {
            if (socket != null) {
                socket.close();
            }
            return true;
        } catch (IOException failure) {
            return false;
        }
    }

    /** Sends the first bytes of the write buffer; returns their count, or -1. */
    int sslWrite(int count) {
        if (socket == null) {
            return -1;
        }
        try {
            writeBuffer.get(0, toSend, 0, count);
            socket.getOutputStream().write(toSend, 0, count);
            return count;
        } catch (IOException failure) {
            return -1;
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
}
