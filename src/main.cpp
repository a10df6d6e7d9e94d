// Start-up sequence of vellum; filled in by the foundation work.
int main() { return 0; }
