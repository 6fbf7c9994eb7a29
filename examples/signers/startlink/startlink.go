// Package startlink signs zanfiro start links in Go, with golang-jwt
// (github.com/golang-jwt/jwt/v4; Debian: golang-github-golang-jwt-jwt-dev).
//
//	key, err := startlink.LoadPrivateKey(pemBytes)
//	link, err := startlink.Create(key, session.UserID, "https://shop.example.com", 60)
package startlink

import (
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/sha256"
	"crypto/x509"
	"encoding/base64"
	"encoding/pem"
	"errors"
	"time"
	"unicode/utf8"

	"github.com/golang-jwt/jwt/v4"
)

const Prefix = "zanfiro-web-launcher://start?token="

// LoadPrivateKey reads the owner's private key: PKCS #8 ("PRIVATE KEY", as
// zanfiro-start-keys and openssl genpkey write it) or SEC 1 ("EC PRIVATE KEY").
func LoadPrivateKey(pemBytes []byte) (*ecdsa.PrivateKey, error) {
	block, _ := pem.Decode(pemBytes)
	if block == nil {
		return nil, errors.New("no PEM block")
	}
	var parsed any
	var err error
	if block.Type == "EC PRIVATE KEY" {
		parsed, err = x509.ParseECPrivateKey(block.Bytes)
	} else {
		parsed, err = x509.ParsePKCS8PrivateKey(block.Bytes)
	}
	if err != nil {
		return nil, err
	}
	key, ok := parsed.(*ecdsa.PrivateKey)
	if !ok || key.Curve != elliptic.P256() {
		return nil, errors.New("the key must be an EC key on P-256")
	}
	return key, nil
}

// KeyID is the key's id as the launcher computes it: the RFC 7638
// thumbprint, SHA-256 over exactly this JSON. x and y are 32 bytes each:
// big.Int's Bytes() drops leading zeros, which would give one key in 128
// another id.
func KeyID(key *ecdsa.PublicKey) string {
	x := base64.RawURLEncoding.EncodeToString(key.X.FillBytes(make([]byte, 32)))
	y := base64.RawURLEncoding.EncodeToString(key.Y.FillBytes(make([]byte, 32)))
	sum := sha256.Sum256([]byte(`{"crv":"P-256","kty":"EC","x":"` + x + `","y":"` + y + `"}`))
	return base64.RawURLEncoding.EncodeToString(sum[:])
}

// Create signs a start link for userID, taken from the server's own
// session, never from the request; origin may be empty. It works once, for
// ttlSeconds (1 to 300).
func Create(key *ecdsa.PrivateKey, userID, origin string, ttlSeconds int64) (string, error) {
	if userID == "" || !utf8.ValidString(userID) {
		return "", errors.New("userID must be non-empty UTF-8")
	}
	for _, r := range userID {
		if r < 0x20 || (r >= 0x7f && r <= 0x9f) {
			return "", errors.New("userID holds a control character")
		}
	}
	if ttlSeconds < 1 || ttlSeconds > 300 {
		return "", errors.New("ttlSeconds must be 1 to 300")
	}
	jti := make([]byte, 16)
	if _, err := rand.Read(jti); err != nil {
		return "", err
	}
	now := time.Now().Unix()
	claims := jwt.MapClaims{"aud": "zanfiro-web-launcher", "sub": userID, "iat": now, "exp": now + ttlSeconds,
		"jti": base64.RawURLEncoding.EncodeToString(jti)}
	if origin != "" {
		claims["origin"] = origin
	}
	token := jwt.NewWithClaims(jwt.SigningMethodES256, claims)
	// golang-jwt writes "typ": "JWT" and no kid unless told: the launcher
	// refuses both. Its ES256 signature is r||s (64 bytes), as JWS wants.
	token.Header["typ"] = "zanfiro-start+jwt"
	token.Header["kid"] = KeyID(&key.PublicKey)
	signed, err := token.SignedString(key)
	if err != nil {
		return "", err
	}
	return Prefix + signed, nil
}
