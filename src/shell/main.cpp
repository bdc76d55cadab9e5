// Process entry of the Zelmo POS shell.
int main() { return 0; }
