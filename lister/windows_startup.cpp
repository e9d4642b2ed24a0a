// The Windows start-up code would expand wildcards in the arguments; a name
// reaches the lister as typed.
extern "C" {
int _dowildcard = 0;
}
