package velnor.vstorage;

import velnor.NativeLibraries;

/**
 * Lends the client's media to the server. A host overrides the callbacks that it wants, calls {@link
 * #JASWInit} and {@link #JASetUNamePwdIPPort}, and then gives each of the Start natives a thread of its own.
 */
public class VirtualStorage {
    // The modes of RefreshDevCBContents.
    public static final int SCAN_AND_FILL = 0;
    public static final int FILL = 1;
    public static final int SCAN = 2;

    public static final int MOST_LIST_ENTRIES = 512;

    private static final int DEVICE_SHIFT = 29;

    static {
        NativeLibraries.load("Dravena");
    }

    /** The device that a message or a GUI state is about. */
    public static int deviceOf(int value) {
        return value >>> DEVICE_SHIFT;
    }

    /** The message identifier or the GUI mask, without the device. */
    public static int numberOf(int value) {
        return value & (1 << DEVICE_SHIFT) - 1;
    }

    /** Starts afresh as a product variant: the one numbered, or with both numbers 0 the character's. */
    public native void JASWInit(int productChar, int funId, int subId);

    /** Stores the login and asks the BMC for the devices' status. A security type above 0 means TLS. */
    public native void JASetUNamePwdIPPort(
        String user, String password, String address, int port, int securityType);

    /** Gives one device another port; 0 means 623. */
    public native void SetEachVMLanPort(int device, int port);

    /** What the BMC holds on the device, or 255 for nothing or no answer. Pass the device count as slot. */
    public native int GetDevStatusFromFW(String address, int port, int slot, int device);

    /**
     * Scans the client's drives, stores what the device can lend in the array from index 0 on, or both. The
     * entries after the list stay as they were.
     */
    public native void RefreshDevCBContents(int device, int mode, String[] list);

    /** Tells the library which entry of the list is selected; a GUI state follows. */
    public native void ChangeCBSelect(int device, int listIndex);

    /** Lends the list's entry, given by its index and its text; the outcome arrives as a message. */
    public native void VUSPlugIn(int device, String path, int listIndex, String entry);

    /** Takes the medium back: -1 on failure, as of a folder's write-back. A refusal arrives as a message. */
    public native int VUSPlugOut(int device);

    /** Takes all media back and ends every loop. */
    public native void JThterminate();

    /**
     * Drops every device after a lost connection, without a word to the BMC. {@link #JASWInit} follows, and
     * the threads that Java started serve it.
     */
    public native void ResetLANDisconnect();

    /** Serves device 0 until {@link #JThterminate}. */
    public native void StartDev1Thread();

    /** Serves device 1 until {@link #JThterminate}. */
    public native void StartDev2Thread();

    /** Serves device 2 until {@link #JThterminate}. */
    public native void StartDev3Thread();

    /** Serves device 3 until {@link #JThterminate}. */
    public native void StartDev4Thread();

    /** Asks the BMC for the devices' status every second, until {@link #JThterminate}. */
    public native void StartDevStatusThread();

    /** Watches for failed drives and ages recent writes, until {@link #JThterminate}. */
    public native void StartCheckDevExistThread();

    /** Calls {@link #NFGetMsgID} for each message, until {@link #JThterminate}. */
    public native void StartShowMsgThread();

    /** Calls {@link #NFChangeGUIObject} for each GUI state, until {@link #JThterminate}. */
    public native void StartChangeGUIObjectThread();

    /**
     * From {@link #JASWInit}: how many devices the variant has; 0 when a thread of the last session is still
     * at work.
     */
    protected void NFGetVMCount(int count) {}

    /** From {@link #JASWInit}: the library's version. */
    protected void NFFillVMVersion(String version) {}

    /**
     * A log line, on any thread: two strings, the level in square brackets (such as "[3]") and the text. The
     * text may end in one line feed, two, or none: strip them before a logger adds its own.
     */
    protected void dbgVMPrint(Object[] line) {}

    /** A message for the operator; see {@link #deviceOf} and {@link #numberOf}. */
    protected void NFGetMsgID(int value) {}

    /** A device's new GUI state; see {@link #deviceOf} and {@link #numberOf}. */
    protected void NFChangeGUIObject(int value) {}
}
