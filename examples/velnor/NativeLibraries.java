package velnor;

/** Finds this JVM's build of a library on {@code java.library.path}. */
public final class NativeLibraries {
    private NativeLibraries() {}

    /** Loads "Telmir" or "Dravena"; loading it again does nothing. */
    public static void load(String name) {
        System.loadLibrary(name + (System.getProperty("os.arch").contains("64") ? "64" : "32"));
    }
}
