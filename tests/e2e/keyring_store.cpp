// Stores the own provider key in the user's keyring the way the program does (the platform
// secret store, service "Quorlan", entry "custom_api_key"), for the end-to-end run that then
// starts the program with a settings file naming only the keyring reference.
//
//   keyring_store KEY     exit 0 once the keyring holds KEY, 1 otherwise

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/secret_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: keyring_store KEY\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  int status = 1;
  // The store never runs on the application's own thread; a worker waits for it.
  std::thread worker([&] {
    const platform::SecretStatus s = platform::write_secret_waiting(
        "Quorlan", "custom_api_key", argv[1], std::chrono::seconds(10));
    if (s == platform::SecretStatus::ok)
      status = 0;
    else
      std::fprintf(stderr, "keyring_store: %s\n", platform::secret_status_name(s));
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  worker.join();
  platform::secret_store().shutdown();
  return status;
}
