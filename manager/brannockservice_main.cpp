// The manager program.
int main() { return 0; }
