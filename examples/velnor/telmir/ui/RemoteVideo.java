package velnor.telmir.ui;

import java.nio.ByteBuffer;
import velnor.NativeLibraries;

/**
 * The screen, the input and the controls of the console connection. A host overrides the callbacks that it
 * wants. One thread runs the video loop; any thread may call the other natives between {@link #init} and
 * {@link #destory}.
 */
public class RemoteVideo {
    /** The largest cursor: five big-endian ints (mode, x, y, width, height) and 4096 pixels. */
    public static final int CURSOR_BUFFER_SIZE = 5 * 4 + 4096 * 4;

    // The codes of errorHandler.
    public static final int CONNECTION_CLOSED = -1;
    public static final int TIMED_OUT = -2;
    public static final int MULTI_SESSION_REFUSED = -3;
    public static final int RECORDING_ENDED = -4;
    public static final int RECORDING_DAMAGED = -5;

    static {
        NativeLibraries.load("Telmir");
    }

    // Life cycle

    /**
     * After the login: finds the callbacks on the class and takes two direct buffers, of [X, B, G, R]
     * pixels.
     */
    public native void init(Class<?> callbacks, ByteBuffer frame, ByteBuffer cursor);

    /** Closes the connection and lets go of the buffers. Stop the threads that use the console first. */
    public native void destory();

    // Video loop

    /** Waits for one server message and handles it; 0 when a frame update was decoded. */
    public native int runImage();

    /**
     * Completes a cycle that {@link #runImage} left half done, as it does while the BMC shows a cursor: then
     * the cursor buffer's width (the int at byte 12) is not 0. Give it what runImage returned, 0 or -1.
     */
    public native int getDecodeImage(int result);

    /** Asks for a frame update. The loop needs one such request to start. */
    public native void updateImage();

    /** Makes the next request one for the whole screen. */
    public native void refresh();

    /** Asks for another quality level and video mode. */
    public native void changeScreenInfo(int level, int mode);

    /** Asks the BMC for the mouse mode and the power status. */
    public native void updateInfo();

    /** The decoder identifier of the update that last changed the screen's size. */
    public native int getPlatVer();

    /** The quality level, or -1 without a console. */
    public native int getScreenLevel();

    /** The video mode, or -1 without a console. */
    public native int getScreenMode();

    // Keyboard and mouse

    /** Sends a key by its USB HID usage; {@code pressed} is 1 or 0. The first and third are not sent. */
    public native void keyboardAction(int virtualKey, int usage, int extended, int pressed);

    /** Sends the pointer's place and buttons, and the wheel's rotation as Java counts it. */
    public native void mouseAction(int x, int y, int buttons, int wheel);

    /** Has the next video cycle synchronise the pointer. */
    public native void syncMouse();

    /** The mouse mode that the BMC last reported, or -1 without a console. */
    public native int getMouseMode();

    /** Tells the BMC of another mouse mode. */
    public native void setMouseMode(int mode);

    /** Has the BMC plug its keyboard and mouse in anew. */
    public native void hotPlug();

    /** The local lock keys: bit 0 Scroll, bit 1 Num, bit 2 Caps Lock. Windows also remembers them. */
    public native int getLEDstate();

    /** Puts the local lock keys back as they were remembered. */
    public native void setLEDstate();

    /** Toggles the local lock key with the usage 57, 71 or 83. */
    public native void changeLEDstate(int unused, int usage);

    /** On Windows, runs the hook for the Windows keys on this thread; on Linux, returns at once. */
    public native void catchLoop();

    /** Not 0: the hook keeps the Windows keys from the local desktop and calls {@link #genKeyEvent}. */
    public native void doCatch(int on);

    /** Ends {@link #catchLoop}, for the life of the process. */
    public native void stopCatch();

    // Power

    /** Switches the server on; the parameter's low byte goes to the BMC. */
    public native void setPowerOn(int parameter);

    /** Cuts the server's power. */
    public native void setPowerOff();

    /** Asks the server to shut down. */
    public native void setSoftPowerOff();

    /** Resets the server; the parameter's low byte goes to the BMC. */
    public native void setPowerReset(int parameter);

    /** The power status that the BMC last reported (see {@link #updateInfo}), or -1 without a console. */
    public native int getPowerStatus();

    // Session

    /** Sends a request about another viewer's session, with the first 64 bytes of the message. */
    public native void sendPrivilegeCtrl(int session, int control, byte[] message);

    /** Tells the BMC that the viewer is alive; the library never does so by itself. */
    public native void sendKeepAliveAck();

    /** Sends the three quality-of-service values. */
    public native void setQosParameter(int first, int second, int third);

    /** Sets the language of the BMC's screen; older firmware does not get the second value. */
    public native void setScreenUILang(int first, int second, int third);

    /** Asks for the language, which arrives in {@link #getScreenUILangConf}. */
    public native void getScreenUILang();

    /** Asks for screen encryption in format 1 or 2, else none, with a key of at most 15 bytes; returns 0. */
    public native int setScreenEncryption(int format, String key);

    /** The encryption type of the last update, or -1 without a console. */
    public native int getScreenEncMode();

    /** The key of the last update. */
    public native String getScreenEncKey();

    // Counters

    /** Video cycles since {@link #resetFPS}. */
    public native int getFPS();

    /** Sets the count of video cycles to 0. */
    public native void resetFPS();

    /** Frame updates asked for, less those received. */
    public native int getFrameBufferTxRxCount();

    /** Bytes of screen and input traffic sent since {@link #resetNetBW}. */
    public native int getNetTxBW();

    /** Bytes of screen and input traffic received since {@link #resetNetBW}. */
    public native int getNetRxBW();

    /** Sets both byte counters to 0. */
    public native void resetNetBW();

    // Recording; a path has at most 63 bytes

    /** Records frame updates to the file, from the next video cycle on. */
    public native boolean screenRecordingStartCapture(String path);

    /** Has the next video cycle close the recording; false when none is running yet. */
    public native boolean screenRecordingStopCapture();

    /** Makes the video loop read this recording in place of the connection. */
    public native boolean screenRecordingLoad(String path);

    /** Rewinds the loaded recording. */
    public native boolean screenRecordingStop();

    /** Marks the loaded recording as playing again, after it has ended. */
    public native boolean setReplayRecord();

    /** Closes the loaded recording, so that the video loop reads the connection again. */
    public native boolean screenRecordingUnload();

    // Callbacks. Each runs on the thread whose native caused it, which is mostly the video thread.

    /**
     * A log line: two strings, the level in square brackets (such as "[3]") and the text. The text may end in
     * one line feed, two, or none: strip them before a logger adds its own.
     */
    protected void dbgPrint(Object[] line) {}

    /** From {@link #init}: this session's identifier and four bytes of configuration. */
    protected void setViewerConfig(int session, byte[] config) {}

    /** The screen has a new size. */
    protected void changeResolution(int width, int height) {}

    /** The block in this column and row of a grid of such blocks has changed; -1, -1 means all. */
    protected void addClipBounds(int column, int row, int blockWidth, int blockHeight) {}

    /** The cursor has moved or changed, in quick-cursor mode. */
    protected void getQuickCursorUpdate() {}

    /** The connection or the played recording has failed or ended. */
    protected void errorHandler(int code) {}

    /** Before {@link #privilegeCtrl}: 1 when this viewer may start normally. */
    protected void setNormalStart(int normal) {}

    /** The BMC's privilege message, with 256 bytes of data. */
    protected void privilegeCtrl(int first, int second, byte[] data) {}

    /** The BMC's screen language. */
    protected void getScreenUILangConf(int first, int second, int third) {}

    /** On the thread in {@link #catchLoop}: a Windows key went down (1) or up (0). */
    protected void genKeyEvent(int zero, int pressed) {}
}
