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
    if (args.length >= 3 && args[0].equals("send")) {
      String[] command = java.util.Arrays.copyOfRange(args, 2, args.length);
      String answer = send(open(args[1]), command);
      System.out.println(answer != null ? answer : "(no response)");
    } else if (args.length == 1 && args[0].equals("chassis")) {
      System.out.println(modularChassis() ? "modular" : "not modular");
    } else {
      System.err.println("usage: QxadbFrontEnd send NAME key=value... | chassis");
      System.exit(2);
    }
  }
}
