import demo.StandIn;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.ArrayList;
import java.util.List;

/**
 * Carries the connections to one port on loopback, and goes wrong on the ones that come after it is told to:
 * it closes them at once, lets them wait in a listener whose backlog is full, or passes only the start of the
 * first reply and then nothing. The connections that it already carries go on.
 */
class Relay {
    enum Fault { NONE, CLOSES_AT_ONCE, BACKLOG_FULL, STOPS_MID_REPLY }

    /** Of a reply to a status query: its 8-byte header and 2 bytes of its body. */
    private static final int REPLY_PART = 10;
    private static final int BACKLOG = 1;
    /** A connect to the full listener that takes this long has been dropped. */
    private static final int FILLED_MILLIS = 500;

    final int port;

    private final ServerSocket listener;
    private final int target;
    private final List<Socket> fillers = new ArrayList<>();
    private Fault fault = Fault.NONE; // Guarded by this.

    Relay(int target) throws IOException {
        this.target = target;
        listener = new ServerSocket(0, BACKLOG, InetAddress.getByName(StandIn.ADDRESS));
        port = listener.getLocalPort();
        Checks.inBackground(this::serve);
    }

    /** Returns once a connection that comes next meets the fault. */
    void set(Fault next) throws IOException, InterruptedException {
        synchronized (this) {
            fault = next;
            notifyAll();
        }
        if (next == Fault.BACKLOG_FULL) {
            fill();
        } else {
            for (Socket filler : fillers) {
                filler.close();
            }
            fillers.clear();
        }
    }

    /** The first filler may still meet the accept under way; the rest wait until the system drops one. */
    private void fill() throws IOException {
        for (;;) {
            var filler = new Socket();
            try {
                filler.connect(new InetSocketAddress(StandIn.ADDRESS, port), FILLED_MILLIS);
                fillers.add(filler);
            } catch (IOException dropped) {
                filler.close();
                return;
            }
        }
    }

    private void serve() throws IOException, InterruptedException {
        for (;;) {
            Socket client = listener.accept();
            Fault met;
            synchronized (this) {
                met = fault;
                while (fault == Fault.BACKLOG_FULL) {
                    wait();
                }
            }
            if (met == Fault.CLOSES_AT_ONCE || met == Fault.BACKLOG_FULL) {
                client.close();
            } else {
                Checks.inBackground(() -> carry(client, met));
            }
        }
    }

    private void carry(Socket client, Fault fault) {
        try {
            var service = new Socket(StandIn.ADDRESS, target);
            int most = fault == Fault.STOPS_MID_REPLY ? REPLY_PART : -1;
            Checks.inBackground(() -> pass(service, client, most));
            pass(client, service, -1);
        } catch (IOException refused) {
            close(client);
        }
    }

    /** Passes at most {@code most} bytes, or all when it is negative, and holds the connection after them. */
    private static void pass(Socket from, Socket to, int most) {
        try {
            to.setTcpNoDelay(true);
            InputStream in = from.getInputStream();
            var buffer = new byte[128 * 1024];
            for (int passed = 0, count; most < 0 || passed < most; passed += count) {
                int room = most < 0 ? buffer.length : Math.min(buffer.length, most - passed);
                if ((count = in.read(buffer, 0, room)) <= 0) {
                    break;
                }
                to.getOutputStream().write(buffer, 0, count);
            }
            if (most >= 0) {
                in.transferTo(OutputStream.nullOutputStream()); // until the client goes
            }
        } catch (IOException ended) {
            // Either side may end a connection at any time.
        }
        close(from);
        close(to);
    }

    private static void close(Socket socket) {
        try {
            socket.close();
        } catch (IOException ignored) {
            // It is closed in any case.
        }
    }
}
