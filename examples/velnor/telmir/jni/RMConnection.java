package velnor.telmir.jni;

import velnor.NativeLibraries;

/** Opens the process's one console connection. Call the three natives in this order, on one thread. */
public class RMConnection {
    /** What {@link #checkValidUser} returns when there is no connection, or it fails. */
    public static final int CONNECTION_FAILED = -6;

    static {
        NativeLibraries.load("Telmir");
    }

    /** Finds the fields of the two classes; throws NoSuchFieldError when one is missing. */
    public native boolean init(Class<?> connInfoClass, Class<?> userInfoClass);

    /** Connects and runs the handshake, closing an earlier connection first. */
    public native boolean keepActive(ConnInfo info);

    /** Logs in: 0 when accepted, else the BMC's code or {@link #CONNECTION_FAILED}. */
    public native int checkValidUser(UserInfo user);
}
