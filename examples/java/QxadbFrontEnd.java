// examples/java/QxadbFrontEnd.java
package org.libqxadb;

/**
 * A Java front end of the framework: reaches plugins through the plugin
 * layer's native interface, with the installed configuration and plugins.
 *
 * <pre>
 *   java -jar qxadb.jar send NAME key=value...
 *   java -jar qxadb.jar chassis
 * </pre>
 *
 * A plugin may answer nothing: {@link #send} and {@link #sendOrThrow} give
 * null. A call that failed (the plugin's helper process crashed or ran past
 * its deadline, the library refused the command) gives null from send too;
 * sendOrThrow throws it with the library's reason instead.
 */
public final class QxadbFrontEnd {
  static {
    System.loadLibrary("qxadbjava");
  }

  /** The plugin's node ID; throws with the library's reason when it does not load. */
  public static native long open(String plugin) throws QxadbException;

  /** The plugin's answer to the command, or null: no answer, or a failed call. */
  public static String send(long node, String... arguments) {
    try {
      return call(node, arguments, false);
    } catch (QxadbException never) {
      throw new IllegalStateException(never);
    }
  }

  /** The plugin's answer, or null when it answered nothing; a failed call throws. */
  public static String sendOrThrow(long node, String... arguments) throws QxadbException {
    return call(node, arguments, true);
  }

  /** Whether the server sits in a modular chassis. */
  public static native boolean modularChassis();

  private static native String call(long node, String[] arguments, boolean throwOnFailure)
      throws QxadbException;

  private QxadbFrontEnd() {}

  private static final String USAGE = "usage: java -jar qxadb.jar send NAME key=value... | chassis";
  private static final String HELP = String.join("\n", "",
      "  send NAME key=value...  loads the plugin NAME through libqxadb, sends it the",
      "                          command and prints its answer, or (no response)",
      "  chassis                 says whether the server sits in a modular chassis", "",
      "The installed configuration and plugins are found with no setting; the library",
      "reads QXA_CONFIG_DIR, QXA_PLUGIN_PATH, QXA_ISOLATE, QXA_SANDBOX and QXA_DEBUG",
      "(qxadb send --help says what each does).", "",
      "Exit status:", "  0  answered, or answered nothing",
      "  1  the plugin does not load, or the call failed (the library's reason follows)",
      "  2  usage error");

  /** Exit status 0: answered (or answered nothing); 1: a failed load or call; 2: usage. */
  public static void main(String[] args) {
    // Answers go out as UTF-8 bytes, whatever the locale: System.out
    // would encode them in the locale's charset, '?' for all but ASCII
    // when no locale is set.
    java.io.PrintStream out =
        new java.io.PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), true,
            java.nio.charset.StandardCharsets.UTF_8);
    try {
      if (args.length >= 3 && args[0].equals("send")) {
        String[] command = java.util.Arrays.copyOfRange(args, 2, args.length);
        String answer = sendOrThrow(open(args[1]), command);
        out.println(answer != null ? answer : "(no response)");
      } else if (args.length == 1 && args[0].equals("chassis")) {
        out.println(modularChassis() ? "modular" : "not modular");
      } else if (args.length == 1 && (args[0].equals("--help") || args[0].equals("-h"))) {
        out.println(USAGE);
        out.println(HELP);
      } else {
        System.err.println(USAGE);
        System.err.println("(java -jar qxadb.jar --help says more)");
        System.exit(2);
      }
    } catch (QxadbException failure) {
      System.err.println("QxadbFrontEnd: " + failure.getMessage());
      System.exit(1);
    }
  }
}
