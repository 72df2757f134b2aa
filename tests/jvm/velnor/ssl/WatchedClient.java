package velnor.ssl;

import java.util.ArrayList;
import java.util.List;

/** The console's TLS object, noting each connect and disconnect that reaches it. */
public class WatchedClient extends SSLSocketClient {
    private final List<String> calls = new ArrayList<>();

    public WatchedClient(String host, int port) {
        super(host, port);
    }

    public synchronized List<String> calls() {
        return List.copyOf(calls);
    }

    @Override
    boolean connect() {
        note("connect");
        return super.connect();
    }

    @Override
    boolean disconnect() {
        note("disconnect");
        return super.disconnect();
    }

    private synchronized void note(String call) {
        calls.add(call);
    }
}
