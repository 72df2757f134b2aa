package demo;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Scanner;

/**
 * The stand-in BMC, as a process of its own on loopback. The system property {@code standin} names the
 * program, whose source is tests/jvm/StandInBmc.cpp. A host of a real BMC needs none of this.
 */
public class StandIn implements AutoCloseable {
    public static final String ADDRESS = "127.0.0.1";

    public final int consolePort;
    public final int mediaPort;

    private final Process process;
    private final int controlPort;

    /** A BMC that behaves, with a screen of this size. */
    public StandIn(int width, int height) throws IOException {
        this(width, height, 0, 0);
    }

    /** With a seed other than 0, it splits, stalls and cuts its connections at random. */
    public StandIn(int width, int height, int seed, int longestStallMillis) throws IOException {
        process = new ProcessBuilder(
            System.getProperty("standin"), "" + width, "" + height, "" + seed, "" + longestStallMillis)
                      .redirectError(ProcessBuilder.Redirect.INHERIT)
                      .start();
        var ports = new Scanner(process.getInputStream());
        consolePort = ports.nextInt();
        mediaPort = ports.nextInt();
        controlPort = ports.nextInt();
    }

    /** What the stand-in accepts. */
    public static Login login(int port, boolean tls) {
        return new Login(ADDRESS, port, tls, "operator", "open sesame", "one-time-token");
    }

    @Override
    public void close() {
        process.destroy();
    }

    /** The managed server behind the BMC. One thread uses it at a time. */
    public class Server implements AutoCloseable {
        private static final int READ_10 = 0x28;
        private static final int WRITE_10 = 0x2A;

        private enum Request { AWAIT_MOUNT, COMMAND, READ_AND_DROP, SCREEN, NEXT_KEY, NEXT_POINTER }

        private enum Outcome { DONE, REFUSED, BROKEN }

        private final Socket socket = new Socket(ADDRESS, controlPort);
        private final DataInputStream in =
            new DataInputStream(new BufferedInputStream(socket.getInputStream()));
        private final DataOutputStream out =
            new DataOutputStream(new BufferedOutputStream(socket.getOutputStream()));

        public Server() throws IOException {
            socket.setTcpNoDelay(true);
        }

        /** The methods of a device throw EOFException when it is not there, or fails the command. */
        public void awaitMount(int device, int millis) throws IOException {
            ask(Request.AWAIT_MOUNT, device, millis, new byte[0], new byte[0]);
        }

        /** The vendor and the product from the device's answer to INQUIRY. */
        public String identity(int device) throws IOException {
            byte[] answer = ask(Request.COMMAND, device, 36, new byte[] {0x12, 0, 0, 0, 36, 0}, new byte[0]);
            return new String(answer, 8, 24, StandardCharsets.US_ASCII).replaceAll(" +", " ").trim();
        }

        public byte[] read(int device, int first, int count, int blockSize) throws IOException {
            return ask(
                Request.COMMAND, device, count * blockSize, blockCommand(READ_10, first, count), new byte[0]);
        }

        public void write(int device, int first, byte[] blocks, int blockSize) throws IOException {
            ask(Request.COMMAND, device, 0, blockCommand(WRITE_10, first, blocks.length / blockSize), blocks);
        }

        /** Reads the first bytes of a lent medium, in its own blocks, and keeps the data to itself. */
        public void readAndDrop(int device, int bytes) throws IOException {
            ask(Request.READ_AND_DROP, device, bytes, new byte[0], new byte[0]);
        }

        /** What the server's screen shows: red, green and blue for each pixel. */
        public byte[] screen() throws IOException {
            return ask(Request.SCREEN, 0, 0, new byte[0], new byte[0]);
        }

        /** The cipher key that the BMC announced for the keyboard, and the next key message as it arrived. */
        public byte[] nextKey() throws IOException {
            return ask(Request.NEXT_KEY, 0, 0, new byte[0], new byte[0]);
        }

        /** The next pointer message as it arrived, plain; empty when none came within a minute. */
        public byte[] nextPointer() throws IOException {
            return ask(Request.NEXT_POINTER, 0, 0, new byte[0], new byte[0]);
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }

        private static byte[] blockCommand(int opcode, int first, int count) {
            return ByteBuffer.allocate(10)
                .put(0, (byte) opcode)
                .putInt(2, first)
                .putShort(7, (short) count)
                .array();
        }

        private byte[] ask(Request request, int device, int number, byte[] command, byte[] data)
            throws IOException {
            for (int field : new int[] {request.ordinal(), device, number, command.length, data.length}) {
                out.writeInt(field);
            }
            out.write(command);
            out.write(data);
            out.flush();

            int outcome = in.read();
            if (outcome < 0) {
                throw new IOException("the stand-in has ended");
            }
            byte[] answer = in.readNBytes(in.readInt());
            return switch (Outcome.values()[outcome]) {
                case DONE -> answer;
                case REFUSED -> throw new EOFException(new String(answer, StandardCharsets.UTF_8));
                case BROKEN -> throw new IOException(new String(answer, StandardCharsets.UTF_8));
            };
        }
    }
}
