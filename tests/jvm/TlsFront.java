import demo.StandIn;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Scanner;
import javax.net.ssl.SSLServerSocketFactory;
import javax.net.ssl.SSLSocket;

/**
 * Puts TLS in front of the stand-in's two services, with a certificate made for the occasion, which this JVM
 * then trusts. It runs as a process of its own, so that it adds nothing to the JVM that is being measured.
 */
class TlsFront implements AutoCloseable {
    private static final String STORE_PASSWORD = "only for tests";

    final int consolePort;
    final int mediaPort;

    private final Process process;

    /** The certificate names {@code address}; only a client that asks for that address accepts it. */
    TlsFront(StandIn bmc, Path folder, String address) throws IOException, InterruptedException {
        this(bmc.consolePort, bmc.mediaPort, folder, address);
    }

    TlsFront(int plainConsolePort, int plainMediaPort, Path folder, String address)
        throws IOException, InterruptedException {
        this(plainConsolePort, plainMediaPort, folder, address, ProcessBuilder.Redirect.PIPE);
    }

    /** With {@code input} as its standard input; a pipe ends it when this JVM ends. */
    TlsFront(int plainConsolePort, int plainMediaPort, Path folder, String address,
        ProcessBuilder.Redirect input) throws IOException, InterruptedException {
        Path tools = Path.of(System.getProperty("jdk"), "bin");
        String store = folder.resolve("bmc.p12").toString();
        Process keytool =
            new ProcessBuilder(tools.resolve("keytool").toString(), "-genkeypair", "-keyalg", "EC", "-dname",
                "CN=stand-in", "-ext", "san=ip:" + address, "-keystore", store, "-storepass", STORE_PASSWORD)
                .inheritIO()
                .start();
        Checks.require(keytool.waitFor() == 0, "keytool makes a certificate");
        System.setProperty("javax.net.ssl.trustStore", store);
        System.setProperty("javax.net.ssl.trustStorePassword", STORE_PASSWORD);

        process =
            new ProcessBuilder(tools.resolve("java").toString(), "-cp", System.getProperty("java.class.path"),
                "-Djavax.net.ssl.keyStore=" + store, "-Djavax.net.ssl.keyStorePassword=" + STORE_PASSWORD,
                "TlsFront", "" + plainConsolePort, "" + plainMediaPort)
                .redirectInput(input)
                .redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        var ports = new Scanner(process.getInputStream());
        consolePort = ports.nextInt();
        mediaPort = ports.nextInt();
    }

    @Override
    public void close() {
        process.destroy();
    }

    /**
     * Prints a TLS port for each plain one that it is given. It runs until it is stopped, or until its
     * standard input ends when that is a pipe, as when the program that started it ends.
     */
    public static void main(String[] plainPorts) throws IOException, InterruptedException {
        InetAddress loopback = InetAddress.getByName(StandIn.ADDRESS);
        for (String plainPort : plainPorts) {
            ServerSocket listener = SSLServerSocketFactory.getDefault().createServerSocket(0, 0, loopback);
            System.out.println(listener.getLocalPort());
            Checks.inBackground(() -> {
                for (;;) {
                    var client = (SSLSocket) listener.accept();
                    Checks.inBackground(() -> serve(client, Integer.parseInt(plainPort)));
                }
            });
        }
        if (Files.readSymbolicLink(Path.of("/proc/self/fd/0")).toString().startsWith("pipe:")) {
            System.in.readAllBytes();
        } else {
            Thread.currentThread().join();
        }
    }

    /** The handshake comes first: in an emulated JVM it can outlast the stand-in's patience. */
    private static void serve(SSLSocket client, int plainPort) {
        try (client) {
            client.setTcpNoDelay(true);
            client.startHandshake();
            var service = new Socket(StandIn.ADDRESS, plainPort);
            Checks.inBackground(() -> carry(service, client));
            carry(client, service);
        } catch (IOException refused) {
            // The client has not accepted the certificate, or has gone.
        }
    }

    private static void carry(Socket from, Socket to) {
        try (from; to) {
            to.setTcpNoDelay(true);
            InputStream in = from.getInputStream();
            var buffer = new byte[128 * 1024];
            for (int count; (count = in.read(buffer)) > 0;) {
                to.getOutputStream().write(buffer, 0, count);
            }
        } catch (IOException ended) {
            // Either side may end a connection at any time.
        }
    }
}
