/* A stand-in for the system's serial device list, preloaded into the real executable by the window
 * tests: pseudo-terminals cannot appear in the system's list, so this library answers the listing
 * calls of libserialport with the devices named in FAKE_SERIAL_DEVICES ("path|description", several
 * separated by ";"). They are listed as ports without a USB id, so a refresh finds them without
 * connecting them: the operator adds one with "Add Encoder". Opening and reading a port does not go
 * through this library. */
#define _GNU_SOURCE
#include <libserialport.h>
#include <stdlib.h>
#include <string.h>

struct sp_port {
  char *name;
  char *description;
};

enum sp_return sp_list_ports(struct sp_port ***list_ptr) {
  const char *devices = getenv("FAKE_SERIAL_DEVICES");
  size_t count = 0, capacity = 4;
  struct sp_port **list = calloc(capacity + 1, sizeof *list);
  if (!list) return SP_ERR_MEM;
  char *copy = strdup(devices ? devices : "");
  char *saved = NULL;
  for (char *entry = strtok_r(copy, ";", &saved); entry; entry = strtok_r(NULL, ";", &saved)) {
    char *bar = strchr(entry, '|');
    if (bar) *bar = '\0';
    if (count == capacity) {
      capacity *= 2;
      struct sp_port **bigger = realloc(list, (capacity + 1) * sizeof *list);
      if (!bigger) break;
      list = bigger;
    }
    struct sp_port *port = calloc(1, sizeof *port);
    port->name = strdup(entry);
    port->description = strdup(bar ? bar + 1 : entry);
    list[count++] = port;
    list[count] = NULL;
  }
  free(copy);
  *list_ptr = list;
  return SP_OK;
}

void sp_free_port_list(struct sp_port **list) {
  if (!list) return;
  for (struct sp_port **p = list; *p; ++p) {
    free((*p)->name);
    free((*p)->description);
    free(*p);
  }
  free(list);
}

char *sp_get_port_name(const struct sp_port *port) { return port ? port->name : NULL; }
char *sp_get_port_description(const struct sp_port *port) { return port ? port->description : NULL; }
enum sp_transport sp_get_port_transport(const struct sp_port *port) {
  (void)port;
  return SP_TRANSPORT_NATIVE;
}
enum sp_return sp_get_port_usb_vid_pid(const struct sp_port *port, int *vid, int *pid) {
  (void)port;
  (void)vid;
  (void)pid;
  return SP_ERR_ARG;
}
char *sp_get_port_usb_serial(const struct sp_port *port) {
  (void)port;
  return NULL;
}
enum sp_return sp_get_port_usb_bus_address(const struct sp_port *port, int *bus, int *address) {
  (void)port;
  (void)bus;
  (void)address;
  return SP_ERR_ARG;
}
