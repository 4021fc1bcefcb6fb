/* hwsrc: hardware data. Answers "qxacmd=getchassisprops" with the SMBIOS
 * chassis type that Linux shows in sysfs. QXA_HWSRC_SYSFS_DIR replaces
 * /sys/class/dmi/id (for tests). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxadb_plugin.h"

/* Each request is searched for its command, matched against the one supported value, and answered
   with a short XML string, errors included. The type number is read from the file anew on every
   successful request, named through the table, and both go into the answer. Nothing is kept
   between calls, so concurrent sends share only constant data and the process environment. Each
   response is a separate heap block that the host returns through the free entry point; NULL comes
   back only when that allocation fails. */
#define UNKNOWN_TYPE 2

/* SMBIOS System Enclosure or Chassis types (structure type 3). */
static const char *const chassis_names[] = {NULL,
                                            "Other",
                                            "Unknown",
                                            "Desktop",
                                            "Low Profile Desktop",
                                            "Pizza Box",
                                            "Mini Tower",
                                            "Tower",
                                            "Portable",
                                            "Laptop",
                                            "Notebook",
                                            "Hand Held",
                                            "Docking Station",
                                            "All in One",
                                            "Sub Notebook",
                                            "Space-saving",
                                            "Lunch Box",
                                            "Main Server Chassis",
                                            "Expansion Chassis",
                                            "SubChassis",
                                            "Bus Expansion Chassis",
                                            "Peripheral Chassis",
                                            "RAID Chassis",
                                            "Rack Mount Chassis",
                                            "Sealed-case PC",
                                            "Multi-system chassis",
                                            "Compact PCI",
                                            "Advanced TCA",
                                            "Blade",
                                            "Blade Enclosure",
                                            "Tablet",
                                            "Convertible",
                                            "Detachable",
                                            "IoT Gateway",
                                            "Embedded PC",
                                            "Mini PC",
                                            "Stick PC"};

/* The result is within 1 to 255: an unopenable file, unparsable text or an out-of-range number all
   end as 2, the table's "Unknown". */
static int chassis_type(void) {
  const char *dir = getenv("QXA_HWSRC_SYSFS_DIR");
  char path[512];
  snprintf(path, sizeof path, "%s/chassis_type", dir != NULL ? dir : "/sys/class/dmi/id");
  FILE *f = fopen(path, "r");
  if (f == NULL) {
    return UNKNOWN_TYPE;
  }
  int type = UNKNOWN_TYPE;
  /* The conversion count is tested first, so the range applies to a number really read: 25 is
     kept, while 0 and 300 become 2. */
  if (fscanf(f, "%d", &type) != 1 || type < 1 || type > 255) {
    type = UNKNOWN_TYPE;
  }
  fclose(f);
  return type;
}

/* The type is the table index. Entry 0 is NULL and must not reach "%s", and types past the last
   entry, 36, have no name: 200 is reported as 200 with "Unknown". */
static const char *chassis_name(int type) {
  const int known = (int)(sizeof chassis_names / sizeof chassis_names[0]);
  return type > 0 && type < known ? chassis_names[type] : "Unknown";
}

/* Copies literals and stack buffers alike to the heap, so freeData can release any response. */
static char *text(const char *s) {
  char *copy = malloc(strlen(s) + 1);
  if (copy != NULL) {
    strcpy(copy, s);
  }
  return copy;
}

/* The value of "key=" among the arguments, or NULL. */
static const char *argument(int32_t count, char **vector, const char *key) {
  size_t n = strlen(key);
  for (int32_t i = 0; i < count; ++i) {
    /* Testing for '=' right after the prefix rejects longer keys such as "qxacmdx=1". The first
       match wins, and the result points into the caller's string. */
    if (vector[i] != NULL && strncmp(vector[i], key, n) == 0 && vector[i][n] == '=') {
      return vector[i] + n + 1;
    }
  }
  return NULL;
}

QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  const char *command = argument(count, vector, "qxacmd");
  if (command == NULL) {
    return text("<error>missing qxacmd</error>");
  }
  if (strcmp(command, "getchassisprops") != 0) {
    return text("<error>unknown qxacmd</error>");
  }
  int type = chassis_type();
  char answer[256];
  snprintf(answer, sizeof answer,
           "<chassisprops><chasstype>%d</chasstype><chassname>%s</chassname></chassisprops>", type,
           chassis_name(type));
  /* The buffer ends with this call, so the answer must be copied out. */
  return text(answer);
}

QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { free(response); }
