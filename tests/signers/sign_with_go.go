// Signs one start link with examples/signers/startlink, as an owner's server
// would call it: sign_with_go start-key.pem USER [ORIGIN] prints the link.
package main

import (
	"fmt"
	"os"

	"signers/startlink"
)

func main() {
	if len(os.Args) != 3 && len(os.Args) != 4 {
		fmt.Fprintln(os.Stderr, "usage: sign_with_go start-key.pem USER [ORIGIN]")
		os.Exit(2)
	}
	pemBytes, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	key, err := startlink.LoadPrivateKey(pemBytes)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	origin := ""
	if len(os.Args) == 4 {
		origin = os.Args[3]
	}
	link, err := startlink.Create(key, os.Args[2], origin, 60)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Println(link)
}
