// The worker program.
int main() { return 0; }
