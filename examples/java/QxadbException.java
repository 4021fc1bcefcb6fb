// examples/java/QxadbException.java
package org.libqxadb;

/** A call of the plugin layer that failed, with the library's reason. */
public final class QxadbException extends Exception {
  private static final long serialVersionUID = 1L;

  public QxadbException(String reason) {
    super(reason);
  }
}
