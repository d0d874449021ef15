#pragma once
// Which build variant of the connectivity library a caller linked: this is the server build, so
// CorvexKitServer() returns 1 and CorvexKitClient() 0. Exported C functions; any thread.
extern "C" {
int CorvexKitServer(void);
int CorvexKitClient(void);
}
