package demo;

/** One of a BMC's services, and what it takes to get in. Only the console uses the token. */
public record Login(String address, int port, boolean tls, String user, String password, String token) {}
