package velnor.telmir.jni;

/**
 * Where the KVM service is. The library reads the fields by name; a text that is too long counts as empty.
 */
public class ConnInfo {
    /** Host name or address, at most 49 bytes. */
    public String ip;

    public int port;

    /** Not 0: the bytes go through the registered {@link velnor.ssl.SSLSocketClient}. */
    public int kvm_sec;

    /** Must exist, but has no effect. */
    public int hid_sec;

    /** The one-time token that the BMC gave out for this session, at most 32 bytes. */
    public String token;
}
