package velnor.telmir.jni;

/** The operator's credentials, at most 33 bytes each. The library reads the fields by name. */
public class UserInfo {
    public String userName;
    public String passwd;
}
