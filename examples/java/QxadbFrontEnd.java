// A Java front end of the framework: reaches plugins through the plugin
// layer's native interface.
//
//   java -Djava.library.path=DIR -cp qxadb-frontend.jar QxadbFrontEnd send NAME key=value...
//   java -Djava.library.path=DIR -cp qxadb-frontend.jar QxadbFrontEnd chassis
public final class QxadbFrontEnd {
  static {
    System.loadLibrary("qxadbjava");
  }

  /** The plugin's node ID; throws when the plugin cannot be loaded. */
  static native long open(String plugin);

  /** The plugin's answer to the command, or null when it gave none. */
  static native String send(long node, String[] arguments);

  /** Whether the server sits in a modular chassis. */
  static native boolean modularChassis();

  private QxadbFrontEnd() {}

  public static void main(String[] args) throws Exception {
    // Answers go out as UTF-8 bytes, whatever the locale: System.out
    // would encode them in the locale's charset, '?' for all but ASCII
    // when no locale is set.
    java.io.PrintStream out =
        new java.io.PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), true,
            java.nio.charset.StandardCharsets.UTF_8);
    if (args.length >= 3 && args[0].equals("send")) {
      String[] command = java.util.Arrays.copyOfRange(args, 2, args.length);
      String answer = send(open(args[1]), command);
      out.println(answer != null ? answer : "(no response)");
    } else if (args.length == 1 && args[0].equals("chassis")) {
      out.println(modularChassis() ? "modular" : "not modular");
    } else {
      System.err.println("usage: QxadbFrontEnd send NAME key=value... | chassis");
      System.exit(2);
    }
  }
}
